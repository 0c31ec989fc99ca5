-- CR LF line ends: the page's lines end as it asks (LF by default)
SELECT a,
  'two
lines' FROM t; /* a
comment */

DELETE FROM t WHERE 1 = 0;
