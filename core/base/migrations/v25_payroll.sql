-- Version 25: monthly payroll sheets, salary payments and social insurance.
-- insurance_wage 0 means the base salary is the insured wage.
ALTER TABLE employees ADD COLUMN insured INTEGER NOT NULL DEFAULT 0 CHECK (insured IN (0, 1));
ALTER TABLE employees ADD COLUMN insurance_wage INTEGER NOT NULL DEFAULT 0 CHECK (insurance_wage >= 0);

-- "Paid" is not a stored status: a sheet is paid when every line is.
CREATE TABLE payroll_runs (
  id INTEGER PRIMARY KEY,
  year INTEGER NOT NULL,
  month INTEGER NOT NULL CHECK (month BETWEEN 1 AND 12),
  status TEXT NOT NULL CHECK (status IN ('draft', 'approved')),
  posted_on TEXT,
  note TEXT NOT NULL DEFAULT '',
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  approved_by TEXT,
  approved_at TEXT,
  UNIQUE (year, month)
) STRICT;

CREATE TABLE payroll_lines (
  id INTEGER PRIMARY KEY,
  run_id INTEGER NOT NULL REFERENCES payroll_runs(id) ON DELETE CASCADE,
  employee_id INTEGER NOT NULL REFERENCES employees(id),
  days_employed INTEGER NOT NULL,
  days_in_month INTEGER NOT NULL,
  base INTEGER NOT NULL,
  allowances INTEGER NOT NULL,
  overtime_minutes INTEGER NOT NULL DEFAULT 0,
  overtime_pay INTEGER NOT NULL DEFAULT 0,
  absent_halfdays INTEGER NOT NULL DEFAULT 0,
  absence_deduction INTEGER NOT NULL DEFAULT 0,
  bonus INTEGER NOT NULL DEFAULT 0 CHECK (bonus >= 0),
  other_deduction INTEGER NOT NULL DEFAULT 0 CHECK (other_deduction >= 0),
  advance_deduction INTEGER NOT NULL DEFAULT 0 CHECK (advance_deduction >= 0),
  insurance_employee INTEGER NOT NULL DEFAULT 0,
  insurance_employer INTEGER NOT NULL DEFAULT 0,
  net INTEGER NOT NULL CHECK (net >= 0),
  note TEXT NOT NULL DEFAULT '',
  UNIQUE (run_id, employee_id)
) STRICT;

CREATE TABLE payroll_payments (
  id INTEGER PRIMARY KEY,
  line_id INTEGER NOT NULL REFERENCES payroll_lines(id),
  amount INTEGER NOT NULL CHECK (amount > 0),
  source TEXT NOT NULL CHECK (source IN ('drawer', 'treasury')),
  shift_id INTEGER REFERENCES shifts(id),
  user_name TEXT NOT NULL,
  at TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT ''
) STRICT;

CREATE INDEX payroll_payments_line ON payroll_payments (line_id);

CREATE TABLE insurance_payments (
  id INTEGER PRIMARY KEY,
  amount INTEGER NOT NULL CHECK (amount > 0),
  source TEXT NOT NULL CHECK (source IN ('drawer', 'treasury')),
  shift_id INTEGER REFERENCES shifts(id),
  user_name TEXT NOT NULL,
  at TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT ''
) STRICT;

-- The sheet an installment was deducted by; removed with it when the sheet goes back to draft.
ALTER TABLE advance_repayments ADD COLUMN payroll_run_id INTEGER REFERENCES payroll_runs(id);

WITH seed(pos, code, name, kind, parent, system_key) AS (VALUES
  (1, '21300', 'رواتب مستحقة', 'liability', '21', 'salaries_payable'),
  (2, '21500', 'تأمينات اجتماعية مستحقة', 'liability', '21', 'insurance_payable'),
  (3, '52100', 'تأمينات ومزايا موظفين', 'expense', '52', 'insurance_expense')
)
INSERT INTO accounts (code, name, kind, parent_id, is_group, system_key, active, created_at)
SELECT seed.code, seed.name, seed.kind, (SELECT id FROM accounts WHERE code = seed.parent), 0, seed.system_key, 1,
       '2026-11-08T00:00:00.000Z'
FROM seed ORDER BY seed.pos;
