-- Keywords in any case, wherever they stand as whole words
select Id, COUNT(*) AS n, t.Order_Id, max(price)*2 FROM items t
WHERE selected=1 AND (kind<>'x' OR kind IS NULL);
CREATE TABLE orders_2024(id INT PRIMARY KEY, note VARCHAR(40) DEFAULT 'none');
-- Words inside longer names stay plain: selected, order_id, from_date, @from, $select
SELECT from_date, @from, $select, #temp.x FROM #temp;
-- Strings, with a doubled quote and the markup bytes escaped
SELECT 'it''s', 'a & b < c > d', '-- not a comment', '/* nor this */';
SELECT 1; -- a comment with 'a quote' and a keyword: SELECT
INSERT INTO log VALUES ('a', "double", `back`, [square]);
