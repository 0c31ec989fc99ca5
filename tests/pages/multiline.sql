/* A comment that spans
   several lines, with SELECT and 'quotes' inside
   and -- a line comment mark */ SELECT 1;
SELECT 'a string that
goes on over a line end', 2 /* short */ FROM dual;
SELECT 'no /* comment */ here', x -- nor 'a string' here
FROM t; /* one */ /* two */ SELECT /**/ 3;
/* the text ends inside this comment, which the page still closes
SELECT 4;
