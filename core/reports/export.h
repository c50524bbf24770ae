// core/reports/export.h
//
// A report table as an xlsx workbook: one right-to-left sheet "التقرير"
// with the title, the subtitle, a bold header row, the rows, the total row
// and the notes. Money, quantities and percentages are formulas with their
// results stored, so a spreadsheet can add them up and a reader that does
// not recalculate shows the same values; texts always go in as strings,
// so a name such as "=1+1" stays text. Built in memory per call.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/error.h"
#include "core/files/excel.h"
#include "core/reports/table.h"

namespace tarvo::reports {

struct TableWriter {
  const ReportTable& table;
  excel::Sheet sheet;
  excel::Format header;
  excel::Format money;
  excel::Format total_money;
  excel::Format percent;
};

// One row of cells at the sheet row; cells beyond the columns are ignored.
Status write_table_row(TableWriter& w, std::uint32_t row, const ReportRow& cells, bool total);

// Every writer failure is the Conflict of excel::workbook_error.
Result<std::vector<std::uint8_t>> export_table_xlsx(const ReportTable& table);

}  // namespace tarvo::reports
