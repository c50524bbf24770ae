// core/reports/grouped.h
//
// Sales of a period grouped by category, brand or item: sale lines count
// positive, return lines negative, costs corrected per line as the sales
// figures are. Whole years and months come from their kept rows (version
// 37), most of a year from the year's rows less what of its months lies
// outside, and a part of a month from its lines (or, when it is most of
// the month, from the month's rows less the lines of the rest); the
// corrections of the period's lines (kept per line, version 36) are added
// after.
// The names are read for the rows kept. Ties keep the key order.
// Reads only. The connection given stays on the calling thread; readers
// given beside it go each to a thread of its own for the call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/reports/period.h"
#include "core/reports/sales.h"
#include "core/store/db.h"

namespace tarvo::reports {

enum class SalesGroup : std::uint8_t { Category, Brand, Item };
enum class GroupSort : std::uint8_t { Revenue, Qty, Profit };

// Items without a limit give at most 50 rows, categories and brands every
// row; a given limit is clamped to 1..1000. Given readers pinned to db's
// snapshot, the spans' reads are spread over them and db, a thread to a
// connection, for the same answer; db stays with the calling thread.
Result<std::vector<GroupRow>> grouped_sales(Db& db, const Actor& actor, const ReportPeriod& period,
                                            SalesGroup group, GroupSort sort,
                                            std::optional<std::uint32_t> limit,
                                            db::SnapshotReaders more = {});

// How many readers besides its own a grouped read of the period can keep
// busy: one fewer than its reads of a day or more that begin before `now`
// (an instant as text). A read wholly past it (the rest of a month or a
// year after today) finds nothing on a shop whose clock is right, and a
// read of a few hours costs less than a thread, so they stay on the read's
// own connection.
std::size_t grouped_spare_readers(SalesGroup group, const ReportPeriod& period, std::string_view now);

// The same answer from every line of the period (with the line corrections
// and each variant's key read before, never per line): what the kept rows
// must add up to.
Result<std::vector<GroupRow>> grouped_sales_from_lines(Db& db, const Actor& actor,
                                                       const ReportPeriod& period, SalesGroup group,
                                                       GroupSort sort,
                                                       std::optional<std::uint32_t> limit);

}  // namespace tarvo::reports
