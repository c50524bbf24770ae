-- Version 23: the general ledger: chart of accounts, journal entries and their lines,
-- with the default chart of a small Egyptian shop.
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('asset', 'liability', 'equity', 'revenue', 'expense')),
  parent_id INTEGER REFERENCES accounts(id),
  is_group INTEGER NOT NULL DEFAULT 0 CHECK (is_group IN (0, 1)),
  system_key TEXT UNIQUE,
  active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
  created_at TEXT NOT NULL
) STRICT;

CREATE TABLE journal_entries (
  id INTEGER PRIMARY KEY,
  year INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  date TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('auto', 'adjustment', 'manual', 'reversal')),
  status TEXT NOT NULL CHECK (status IN ('draft', 'posted')),
  source TEXT,
  memo TEXT NOT NULL DEFAULT '',
  reverses_id INTEGER REFERENCES journal_entries(id),
  created_by_name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  posted_at TEXT,
  UNIQUE (year, seq)
) STRICT;

CREATE INDEX journal_entries_source ON journal_entries (source);
CREATE INDEX journal_entries_date ON journal_entries (date);

CREATE TABLE journal_lines (
  id INTEGER PRIMARY KEY,
  entry_id INTEGER NOT NULL REFERENCES journal_entries(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  debit INTEGER NOT NULL DEFAULT 0 CHECK (debit >= 0),
  credit INTEGER NOT NULL DEFAULT 0 CHECK (credit >= 0),
  memo TEXT NOT NULL DEFAULT '',
  -- A line is one side only.
  CHECK ((debit > 0) <> (credit > 0))
) STRICT;

CREATE INDEX journal_lines_entry ON journal_lines (entry_id);
CREATE INDEX journal_lines_account ON journal_lines (account_id);

-- The five top groups.
INSERT INTO accounts (code, name, kind, parent_id, is_group, system_key, active, created_at) VALUES
  ('1', 'الأصول', 'asset', NULL, 1, NULL, 1, '2026-11-08T00:00:00.000Z'),
  ('2', 'الالتزامات', 'liability', NULL, 1, NULL, 1, '2026-11-08T00:00:00.000Z'),
  ('3', 'حقوق الملكية', 'equity', NULL, 1, NULL, 1, '2026-11-08T00:00:00.000Z'),
  ('4', 'الإيرادات', 'revenue', NULL, 1, NULL, 1, '2026-11-08T00:00:00.000Z'),
  ('5', 'المصروفات', 'expense', NULL, 1, NULL, 1, '2026-11-08T00:00:00.000Z');

-- Groups and accounts name their parent by code; ids are whatever the rows receive.
WITH seed(pos, code, name, kind, parent) AS (VALUES
  (1, '11', 'الأصول المتداولة', 'asset', '1'),
  (2, '12', 'الأصول الثابتة', 'asset', '1'),
  (3, '21', 'الالتزامات المتداولة', 'liability', '2'),
  (4, '31', 'رأس المال والشركا', 'equity', '3'),
  (5, '41', 'إيرادات النشاط', 'revenue', '4'),
  (6, '42', 'إيرادات أخرى', 'revenue', '4'),
  (7, '51', 'تكلفة المبيعات', 'expense', '5'),
  (8, '52', 'مصروفات تشغيلية', 'expense', '5'),
  (9, '55', 'مصروفات المخزون', 'expense', '5'),
  (10, '59', 'مصروفات أخرى', 'expense', '5')
)
INSERT INTO accounts (code, name, kind, parent_id, is_group, system_key, active, created_at)
SELECT seed.code, seed.name, seed.kind, (SELECT id FROM accounts WHERE code = seed.parent), 1, NULL, 1,
       '2026-11-08T00:00:00.000Z'
FROM seed ORDER BY seed.pos;

-- Accounts 53000 to 53300 sit under group 52; there is no group 53.
WITH seed(pos, code, name, kind, parent, system_key) AS (VALUES
  (1, '11100', 'الخزنة الرئيسية', 'asset', '11', 'treasury'),
  (2, '11110', 'أدراج الكاشير', 'asset', '11', 'drawers'),
  (3, '11200', 'البنك والكروت', 'asset', '11', 'bank'),
  (4, '11300', 'المحافظ الإلكترونية', 'asset', '11', 'wallet'),
  (5, '11400', 'العملاء', 'asset', '11', 'receivables'),
  (6, '11500', 'المخزون', 'asset', '11', 'inventory'),
  (7, '21100', 'الموردون', 'liability', '21', 'payables'),
  (8, '21200', 'عرابين العملاء', 'liability', '21', 'deposits'),
  (9, '21600', 'بضاعة مستلمة لم تصل فاتورتها', 'liability', '21', 'grni'),
  (10, '21900', 'رصيد استبدال لم يُستخدم', 'liability', '21', 'exchange'),
  (11, '31000', 'رأس المال', 'equity', '31', 'capital'),
  (12, '32000', 'مسحوبات الشركا', 'equity', '31', 'drawings'),
  (13, '33000', 'أرباح محتجزة', 'equity', '31', 'retained'),
  (14, '34000', 'أرصدة افتتاحية وبضاعة بدون فاتورة', 'equity', '31', 'opening'),
  (15, '41000', 'المبيعات', 'revenue', '41', 'sales'),
  (16, '41100', 'مرتجعات المبيعات', 'revenue', '41', 'sales_returns'),
  (17, '41200', 'خصم مسموح به', 'revenue', '41', 'discounts'),
  (18, '42000', 'إيرادات أخرى', 'revenue', '42', 'other_income'),
  (19, '42100', 'زيادة الدرج وفروق التقريب', 'revenue', '42', 'cash_over'),
  (20, '51000', 'تكلفة البضاعة المباعة', 'expense', '51', 'cogs'),
  (21, '52000', 'رواتب وأجور', 'expense', '52', 'salaries'),
  (22, '53000', 'إيجار', 'expense', '52', 'rent'),
  (23, '53100', 'كهربا ومياه وإنترنت', 'expense', '52', 'utilities'),
  (24, '53200', 'نضافة وصيانة', 'expense', '52', 'maintenance'),
  (25, '53300', 'شحن وتوصيل', 'expense', '52', 'shipping'),
  (26, '55000', 'عجز وتالف المخزون', 'expense', '55', 'shrinkage'),
  (27, '55100', 'فروق تقييم المخزون', 'expense', '55', 'stock_variance'),
  (28, '59000', 'مصروفات أخرى', 'expense', '59', 'other_expense'),
  (29, '59100', 'عجز الدرج', 'expense', '59', 'cash_short')
)
INSERT INTO accounts (code, name, kind, parent_id, is_group, system_key, active, created_at)
SELECT seed.code, seed.name, seed.kind, (SELECT id FROM accounts WHERE code = seed.parent), 0, seed.system_key, 1,
       '2026-11-08T00:00:00.000Z'
FROM seed ORDER BY seed.pos;
