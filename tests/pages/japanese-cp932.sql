-- 注文の一覧：表示と更新（ソ・表・能 の二バイト目は 0x5C）
SELECT 番号, 'ソフト表示' AS 名前, '能力' FROM 注文表 WHERE 状態 = '予定';
/* 申込（カタカナ ｱｲｳ は一バイト）
   続きの行 */ UPDATE 注文 SET 備考 = '―' WHERE 番号 < 10;
-- 漢字の後の語: 表SELECT と SELECT表 は語の一部、表 SELECT は別の語
SELECT 表SELECT, SELECT表 FROM 表 SELECT;
