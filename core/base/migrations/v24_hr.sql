-- Version 24: staff records: employees, weekly schedules, attendance marks set by hand,
-- employee requests and advance repayments. Automatic attendance is derived, never stored.
CREATE TABLE employees (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  phone TEXT NOT NULL DEFAULT '',
  job_title TEXT NOT NULL DEFAULT '',
  department TEXT NOT NULL DEFAULT '',
  hire_date TEXT NOT NULL,
  contract TEXT NOT NULL DEFAULT 'full' CHECK (contract IN ('full', 'part', 'daily')),
  base_salary INTEGER NOT NULL DEFAULT 0 CHECK (base_salary >= 0),
  allowances INTEGER NOT NULL DEFAULT 0 CHECK (allowances >= 0),
  pay_method TEXT NOT NULL DEFAULT 'cash' CHECK (pay_method IN ('cash', 'bank')),
  annual_leave_days INTEGER NOT NULL DEFAULT 21 CHECK (annual_leave_days BETWEEN 0 AND 60),
  -- One employee per login.
  user_id INTEGER UNIQUE REFERENCES users(id),
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'suspended', 'left')),
  end_date TEXT,
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
) STRICT;

-- Weekday 0 is Saturday, 6 is Friday (the Egyptian week).
CREATE TABLE employee_schedule (
  employee_id INTEGER NOT NULL REFERENCES employees(id) ON DELETE CASCADE,
  weekday INTEGER NOT NULL CHECK (weekday BETWEEN 0 AND 6),
  shift TEXT NOT NULL CHECK (shift IN ('full', 'morning', 'evening', 'off')),
  PRIMARY KEY (employee_id, weekday)
) STRICT;

CREATE TABLE attendance (
  id INTEGER PRIMARY KEY,
  employee_id INTEGER NOT NULL REFERENCES employees(id),
  date TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('present', 'absent', 'half', 'off')),
  note TEXT NOT NULL DEFAULT '',
  user_name TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (employee_id, date)
) STRICT;

CREATE TABLE employee_requests (
  id INTEGER PRIMARY KEY,
  employee_id INTEGER NOT NULL REFERENCES employees(id),
  kind TEXT NOT NULL CHECK (kind IN ('leave', 'advance', 'expense', 'overtime')),
  status TEXT NOT NULL CHECK (status IN ('pending', 'approved', 'rejected', 'paid', 'cancelled')),
  leave_type TEXT CHECK (leave_type IN ('annual', 'sick', 'unpaid')),
  from_date TEXT,
  to_date TEXT,
  days INTEGER NOT NULL DEFAULT 0,
  amount INTEGER NOT NULL DEFAULT 0 CHECK (amount >= 0),
  installments INTEGER NOT NULL DEFAULT 1 CHECK (installments BETWEEN 1 AND 24),
  minutes INTEGER NOT NULL DEFAULT 0 CHECK (minutes >= 0),
  category TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  decided_by TEXT,
  decided_at TEXT,
  decision_note TEXT NOT NULL DEFAULT '',
  paid_source TEXT CHECK (paid_source IN ('drawer', 'treasury')),
  shift_id INTEGER REFERENCES shifts(id),
  paid_at TEXT,
  expense_id INTEGER REFERENCES expenses(id)
) STRICT;

CREATE INDEX employee_requests_employee ON employee_requests (employee_id, id);
CREATE INDEX employee_requests_status ON employee_requests (status);

CREATE TABLE advance_repayments (
  id INTEGER PRIMARY KEY,
  employee_id INTEGER NOT NULL REFERENCES employees(id),
  amount INTEGER NOT NULL CHECK (amount > 0),
  source TEXT NOT NULL CHECK (source IN ('drawer', 'treasury', 'payroll')),
  shift_id INTEGER REFERENCES shifts(id),
  note TEXT NOT NULL DEFAULT '',
  user_name TEXT NOT NULL,
  at TEXT NOT NULL
) STRICT;

INSERT INTO accounts (code, name, kind, parent_id, is_group, system_key, active, created_at)
VALUES ('11600', 'سلف الموظفين', 'asset', (SELECT id FROM accounts WHERE code = '11'), 0, 'advances', 1,
        '2026-11-08T00:00:00.000Z');
