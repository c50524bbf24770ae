-- Version 48: the device of a request key's row by its id beside its name
-- (0 for the main device, which has no row), so a request sent again is
-- known as its device's after the device was renamed, and a device given a
-- revoked one's old name is not taken for it. Rows kept before have none
-- and are told by the name.
ALTER TABLE request_keys ADD COLUMN device_id INTEGER;
ALTER TABLE customer_credits ADD COLUMN device_id INTEGER;
ALTER TABLE supplier_payments ADD COLUMN device_id INTEGER;
ALTER TABLE vouchers ADD COLUMN device_id INTEGER;
