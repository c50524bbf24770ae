-- Version 27: fixed assets with straight-line depreciation (derived, never stored), and VAT
-- rates by category (recorded, not yet applied to invoices).
CREATE TABLE fixed_assets (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  category TEXT NOT NULL CHECK (category IN ('furniture', 'devices', 'vehicle', 'other')),
  purchase_date TEXT NOT NULL,
  cost INTEGER NOT NULL CHECK (cost > 0),
  salvage INTEGER NOT NULL DEFAULT 0 CHECK (salvage >= 0),
  life_months INTEGER NOT NULL CHECK (life_months BETWEEN 1 AND 600),
  source TEXT NOT NULL CHECK (source IN ('treasury', 'opening')),
  cost_center_id INTEGER REFERENCES cost_centers(id),
  note TEXT NOT NULL DEFAULT '',
  -- Midday Cairo time of purchase_date, as UTC.
  at TEXT NOT NULL,
  disposed_on TEXT,
  disposal_at TEXT,
  disposal_proceeds INTEGER CHECK (disposal_proceeds IS NULL OR disposal_proceeds >= 0),
  disposal_note TEXT NOT NULL DEFAULT '',
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  CHECK (salvage < cost)
) STRICT;

-- NULL = the default rate setting, 0 = exempt.
ALTER TABLE categories ADD COLUMN tax_rate_bps INTEGER
  CHECK (tax_rate_bps IS NULL OR tax_rate_bps BETWEEN 0 AND 10000);

-- Each seed keeps its code unless the owner already made an account with it; then it takes
-- the neighbour code, or, when that one is taken too, the first free code above it, so an
-- owner's chart can never stop this version from committing. Accumulated depreciation is
-- 12090, not 12900, so the owner's next fixed-asset account can still be 12100.
-- The seeds go in one at a time, so each one sees the codes of those before it.
INSERT INTO accounts (code, name, kind, parent_id, is_group, system_key, active, created_at)
SELECT
  CASE
    WHEN NOT EXISTS (SELECT 1 FROM accounts WHERE code = '12000') THEN '12000'
    ELSE (SELECT CAST(MIN(n) AS TEXT) FROM
            (SELECT 12050 AS n UNION ALL
             SELECT CAST(code AS INTEGER) + 1 FROM accounts WHERE CAST(code AS INTEGER) >= 12050)
          WHERE CAST(n AS TEXT) NOT IN (SELECT code FROM accounts))
  END,
  'الأصول الثابتة (أثاث وأجهزة وعربيات)', 'asset', (SELECT id FROM accounts WHERE code = '12'), 0,
  'fixed_assets', 1, '2026-11-08T00:00:00.000Z';

INSERT INTO accounts (code, name, kind, parent_id, is_group, system_key, active, created_at)
SELECT
  CASE
    WHEN NOT EXISTS (SELECT 1 FROM accounts WHERE code = '12090') THEN '12090'
    ELSE (SELECT CAST(MIN(n) AS TEXT) FROM
            (SELECT 12095 AS n UNION ALL
             SELECT CAST(code AS INTEGER) + 1 FROM accounts WHERE CAST(code AS INTEGER) >= 12095)
          WHERE CAST(n AS TEXT) NOT IN (SELECT code FROM accounts))
  END,
  'مجمع الإهلاك', 'asset', (SELECT id FROM accounts WHERE code = '12'), 0,
  'accum_depreciation', 1, '2026-11-08T00:00:00.000Z';

INSERT INTO accounts (code, name, kind, parent_id, is_group, system_key, active, created_at)
SELECT
  CASE
    WHEN NOT EXISTS (SELECT 1 FROM accounts WHERE code = '59200') THEN '59200'
    ELSE (SELECT CAST(MIN(n) AS TEXT) FROM
            (SELECT 59250 AS n UNION ALL
             SELECT CAST(code AS INTEGER) + 1 FROM accounts WHERE CAST(code AS INTEGER) >= 59250)
          WHERE CAST(n AS TEXT) NOT IN (SELECT code FROM accounts))
  END,
  'إهلاك الأصول الثابتة', 'expense', (SELECT id FROM accounts WHERE code = '59'), 0,
  'depreciation', 1, '2026-11-08T00:00:00.000Z';

INSERT INTO accounts (code, name, kind, parent_id, is_group, system_key, active, created_at)
SELECT
  CASE
    WHEN NOT EXISTS (SELECT 1 FROM accounts WHERE code = '21400') THEN '21400'
    ELSE (SELECT CAST(MIN(n) AS TEXT) FROM
            (SELECT 21450 AS n UNION ALL
             SELECT CAST(code AS INTEGER) + 1 FROM accounts WHERE CAST(code AS INTEGER) >= 21450)
          WHERE CAST(n AS TEXT) NOT IN (SELECT code FROM accounts))
  END,
  'ضريبة القيمة المضافة مستحقة', 'liability', (SELECT id FROM accounts WHERE code = '21'), 0,
  'vat_payable', 1, '2026-11-08T00:00:00.000Z';
