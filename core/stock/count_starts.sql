-- A stock count whose lines are still being written in steps
-- (core/stock/counts.cpp): the count is nobody's until its start's last
-- step takes it off this list; the next start removes one left here.
-- Runs at every open, after the migrations and in the order cmake/embed.cmake
-- lists, all in one transaction; every statement must be idempotent.
CREATE TABLE IF NOT EXISTS stock_count_starting (count_id INTEGER PRIMARY KEY REFERENCES stock_counts(id)) STRICT;
