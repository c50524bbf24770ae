-- Version 15: the cost a variant's price was set against, so a cost rise flags the price for review.
ALTER TABLE variants ADD COLUMN price_cost_piasters INTEGER NOT NULL DEFAULT 0;

-- Existing prices count as reviewed against today's cost.
UPDATE variants SET price_cost_piasters = cost_piasters;
