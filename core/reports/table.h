// core/reports/table.h
//
// Any of the ten reports as one printable table: a title, a subtitle,
// typed columns, rows of cells, an optional total row and notes. The table
// holds values only (piasters, units, basis points, date texts); how they
// are shown is the column kind's business, in the front end and in the
// workbook. Reads only; the caller holds the database mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/reports/grouped.h"
#include "core/reports/period.h"
#include "core/reports/sales.h"
#include "core/store/db.h"

namespace tarvo::reports {

enum class ReportKind : std::uint8_t {
  Sales, Cashiers, Categories, Brands, Items, DeadStock, Expiring, Valuation, CustomerDebts,
  SupplierDebts,
};
// "DeadStock": the audit entity id of the kind.
std::string_view kind_name(ReportKind k);
// "deadstock": the kind in the export's file name.
std::string kind_file_word(ReportKind k);
// "البضاعة-الراكدة": the kind in the workbook's Arabic file name, so each
// report a shop downloads is told apart by its name.
std::string_view kind_file_title(ReportKind k);
bool is_period_kind(ReportKind k);

struct ReportTableQuery {
  ReportKind kind = ReportKind::Sales;
  std::optional<std::string> from;
  std::optional<std::string> to;
  ReportBasis basis = ReportBasis::BusinessDay;
  std::optional<std::uint32_t> days;
  GroupSort sort = GroupSort::Revenue;
  std::optional<std::uint32_t> limit;
};

enum class ColumnKind : std::uint8_t { Text, Money, Qty, Percent, Date };
std::string_view column_kind_key(ColumnKind k);

struct ReportColumn {
  std::string label;
  ColumnKind kind = ColumnKind::Text;
  bool operator==(const ReportColumn&) const = default;
};

// Empty, a number in the column's unit, or a text.
using ReportCell = std::variant<std::monostate, std::int64_t, std::string>;
using ReportRow = std::vector<ReportCell>;

struct ReportTable {
  std::string title;
  std::string subtitle;
  std::vector<ReportColumn> columns;
  std::vector<ReportRow> rows;
  std::optional<ReportRow> total;
  std::vector<std::string> notes;
};

inline constexpr std::string_view kTotalLabel = "الإجمالي";

ReportColumn table_column(std::string_view label, ColumnKind kind);
// The label, then qty, net sales, cost, gross profit and margin columns.
std::vector<ReportColumn> grouped_columns(std::string_view first_label);
// The name (or the fallback when empty) and the five figures of a row.
ReportRow text_row(const GroupRow& row, std::string_view fallback);
// The label and seven figures of a SalesTotals.
ReportRow label_row(std::string label, const SalesTotals& t);

Result<ReportTable> report_table(Db& db, const Actor& actor, const ReportTableQuery& query,
                                 time::Date today);

}  // namespace tarvo::reports
