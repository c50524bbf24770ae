// The item workbook's column headers. Apart from the rest of the workbook
// code so the import's analysis, and its fuzz target, can use them without
// the catalogue.
#include "core/base/text.h"
#include "core/stock/item_workbook.h"

namespace tarvo::excel {
namespace {

constexpr std::array<std::string_view, kItemColumns> kLabels{
    "اسم المنتج",  "الماركة",   "الفئة",      "اللون / الدرجة", "المقاس",
    "الكود (SKU)", "الباركود",  "سعر الشراء", "سعر البيع",      "الحد الأدنى",
    "كمية تتضاف",  "تاريخ الصلاحية", "الرصيد الحالي (للعلم بس)"};

}  // namespace

std::string_view column_label(ItemColumn c) { return kLabels[static_cast<std::size_t>(c)]; }

std::vector<std::string> item_header_keys(std::span<const ItemColumn> columns) {
  std::vector<std::string> out;
  for (auto c : columns) out.push_back(text::name_key(column_label(c)));
  return out;
}

}  // namespace tarvo::excel
