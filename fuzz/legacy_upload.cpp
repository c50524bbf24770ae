// The import's reading of another program's file: the upload by its content
// (a workbook, else CSV in any of its encodings), then the analysis of its
// sheets. The row cut and the caps must hold whatever the bytes are.
#include "core/legacy/detect.h"
#include "core/legacy/upload.h"
#include "fuzz/fuzz.h"

namespace tarvo::fuzz {

void fuzz_one(std::span<const std::uint8_t> input) {
  // No extension: the reader goes by content and falls back to CSV.
  auto sheets = legacy::read_upload("upload", input);
  if (!sheets) return;
  if (sheets->empty()) fail("no sheet and no error");
  for (const auto& s : *sheets)
    if (s.rows.size() > legacy::kMaxReadRows) fail("more rows than the cut");
  auto a = legacy::choose_sheet("upload", *sheets, {});
  if (!a) return;
  if (a->preview.size() > legacy::kMaxSheetRows) fail("a preview past the row cut");
  if (a->items.size() > legacy::kMaxSheetRows || a->parties.size() > legacy::kMaxSheetRows)
    fail("more rows of data than the cap");
}

}  // namespace tarvo::fuzz
