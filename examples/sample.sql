-- Orders of the last week, with their customers
SELECT o.id, c.name, o.total
FROM orders o
JOIN customers c ON (c.id = o.customer_id)
WHERE o.placed_at > CURRENT_DATE - 7 AND o.note <> 'test & demo'
/* the totals are in cents;
   see the billing schema */
ORDER BY o.total DESC;
