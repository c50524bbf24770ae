// Reading another program's sheet: header row, kind, columns, rows and the
// warnings, on sheets built here cell by cell.
#include "core/legacy/detect.h"
#include "testing/expect.h"

#include <gtest/gtest.h>

namespace tarvo::legacy {
namespace detect_test {

using namespace std::chrono;
using F = LegacyField;
using Grid = std::vector<std::vector<std::string>>;

// Cells typed the way the CSV path types them (numbers by the amount rule).
LegacySheet sheet(std::string name, const Grid& g) {
  LegacySheet s{std::move(name), {}, 0};
  // Rows keep the lengths the test gives them, so a one-cell page footer or an empty {} stays
  // shorter than the header row, and the reading has to cope with missing trailing cells.
  for (const auto& r : g) {
    std::vector<LegacyCell> row;
    for (const auto& t : r) row.push_back(csv_cell(t));
    s.rows.push_back(std::move(row));
  }
  return s;
}

// A failed detect marks the test as failed but still returns an empty FileAnalysis, since a gtest
// ASSERT can't be used in a function that returns a value. A test that indexes into the lists
// should therefore assert their size first.
FileAnalysis analyse(const LegacySheet& s, const Overrides& o = {}, std::string file = "export.xlsx") {
  auto a = detect(file, s, o);
  EXPECT_TRUE(a);
  return a ? std::move(*a) : FileAnalysis{};
}

// Keeps the order of the notes, so comparing with this list checks the order in which warnings are
// given as well as which ones appear.
std::vector<std::string> codes(const FileAnalysis& a) {
  std::vector<std::string> out;
  for (const auto& n : a.notes) out.push_back(n.code);
  return out;
}
// Lists the meanings by place in the columns list, which can differ from a column's index in the
// sheet: an override for column 7 on a four-column sheet shows up here as the fifth entry.
std::vector<std::optional<F>> fields(const FileAnalysis& a) {
  std::vector<std::optional<F>> out;
  for (const auto& c : a.columns) out.push_back(c.field);
  return out;
}

// One sheet with its whole expected reading. Row positions count from 0 over the raw sheet, with
// titles and blank rows included. Totals are written as rows, total, positive, negative, and
// amounts are in piasters, so 71 in a cell is 7100 here.
struct Case {
  std::string label;
  std::string sheet_name;
  Grid rows;
  std::optional<LegacyKind> kind;
  Confidence confidence;
  std::optional<std::uint32_t> header_row;
  std::vector<std::optional<F>> fields;
  std::vector<std::string> notes;
  std::vector<DroppedRow> dropped;
  Totals totals;
  std::optional<std::int64_t> file_total;
};

// In the first case the line totals 30 and 41 add up to 7100, and the dropped totals row supplies
// the same 7100 as file_total without being added to the sum. In the debit and credit case the
// balances are 500 - 200 = 300 and 0 - 200 = -200, giving 30000 and -20000; the row with "xyz"
// still counts as a third row but adds no amount. Where the kind stays unknown, the columns and
// totals are expected empty even though a header row was found.
TEST(LegacyDetect, TableOfFiles) {
  const Case cases[] = {
      {"Arabic items with a title, a totals row and a blank row",
       "Sheet1",
       {{"جرد المحل"},
        {"م", "اسم الصنف", "الكود", "الكمية", "سعر الشراء", "سعر البيع", "الإجمالي"},
        {"1", "شامبو", "A1", "3", "10", "15", "30"},
        {},
        {"2", "بلسم", "A2", "2", "20.50", "25", "41"},
        {"", "الإجمالي", "", "5", "", "", "71"}},
       LegacyKind::Items, Confidence::Sure, 1,
       {F::Serial, F::Name, F::Code, F::Quantity, F::Cost, F::SalePrice, F::Total},
       {"dropped_totals"},
       {{5, DropReason::Total}},
       {2, 7100, 0, 0},
       7100},
      {"English customers by their header words",
       "Sheet1",
       {{"Customer Name", "Mobile", "Balance"},
        {"Mona", "0100 123 4567", "1,500.00"},
        {"Sara", "", "(250)"}},
       LegacyKind::Customers, Confidence::Sure, 0,
       {F::Name, F::Phone, F::Balance},
       {"sign_question"},
       {},
       {2, 0, 150000, -25000},
       std::nullopt},
      {"Suppliers with repeated headers and page footers",
       "Sheet1",
       {{"اسم المورد", "الرصيد", "ملاحظات"},
        {"الأمل", "1000", ""},
        {"صفحة 1 من 2"},
        {"اسم المورد", "الرصيد", "ملاحظات"},
        {"النور", "-200", "قديم"},
        {"Page 2 of 2"}},
       LegacyKind::Suppliers, Confidence::Sure, 0,
       {F::Name, F::Balance, F::Ignored},
       {"dropped_footers", "dropped_repeated_headers", "sign_question"},
       {{2, DropReason::Footer}, {3, DropReason::RepeatedHeader}, {5, DropReason::Footer}},
       {2, 0, 100000, -20000},
       std::nullopt},
      {"Debit and credit columns make the balance",
       "Sheet1",
       {{"العميل", "مدين", "دائن"}, {"منى", "500", "200"}, {"سارة", "", "200"}, {"هدى", "xyz", ""}},
       LegacyKind::Customers, Confidence::Sure, 0,
       {F::Name, F::Debit, F::Credit},
       {"balance_from_debit_credit", "sign_question"},
       {},
       {3, 0, 30000, -20000},
       std::nullopt},
      {"A kind known only from the sheet's name",
       "العملاء",
       {{"الاسم", "الهاتف"}, {"منى", "01001234567"}},
       LegacyKind::Customers, Confidence::Check, 0,
       {F::Name, F::Phone},
       {"kind_from_name"},
       {},
       {1, 0, 0, 0},
       std::nullopt},
      {"Name, code, phone and balance without any party word",
       "Sheet1",
       {{"الاسم", "الكود", "الهاتف", "الرصيد"}, {"منى", "7", "01001234567", "10"}},
       std::nullopt, Confidence::Unknown, 0, {}, {"no_kind"}, {}, {}, std::nullopt},
      {"Both customer and supplier words",
       "Sheet1",
       {{"اسم العميل", "اسم المورد", "الرصيد"}, {"منى", "الأمل", "10"}},
       std::nullopt, Confidence::Unknown, 0, {}, {"no_kind"}, {}, {}, std::nullopt},
      {"No header row in the first 40 rows",
       "Sheet1",
       {{"تقرير"}, {"شامبو", "3"}},
       std::nullopt, Confidence::Unknown, std::nullopt, {}, {"no_header"}, {}, {}, std::nullopt},
      {"Items with both a quantity and a stock balance",
       "Sheet1",
       {{"الصنف", "الكمية", "الرصيد"}, {"شامبو", "3", "4"}},
       LegacyKind::Items, Confidence::Check, 0,
       {F::Name, F::Quantity, std::nullopt},
       {"duplicate_column"},
       {},
       {1, 0, 0, 0},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output; without it a mismatch would show just the shared line
    // in this loop.
    SCOPED_TRACE(c.label);
    auto a = analyse(sheet(c.sheet_name, c.rows));
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.confidence, c.confidence);
    EXPECT_EQ(a.header_row, c.header_row);
    EXPECT_EQ(fields(a), c.fields);
    EXPECT_EQ(codes(a), c.notes);
    EXPECT_EQ(a.dropped, c.dropped);
    EXPECT_EQ(a.totals, c.totals);
    EXPECT_EQ(a.file_total, c.file_total);
    // The preview is taken from the raw sheet, so titles, blank rows and dropped rows count in its
    // size, and it is there even when no header or kind was found.
    EXPECT_EQ(a.preview.size(), std::min<std::size_t>(c.rows.size(), 20));
  }
}

TEST(LegacyDetect, ItemRecords) {
  auto a = analyse(sheet("Sheet1", {{"اسم الصنف", "الباركود", "الكمية", "سعر البيع", "الصلاحية", "اللون / الدرجة"},
                                    {"  شامبو   كبير ", "٦٢٢١٠٠٠٠٠٠٠٠٠", "2.5", "كتير", "31/12/2027", "أحمر"},
                                    {"بلسم", "", "قطعة", "12.345", "", ""}}));
  ASSERT_EQ(a.items.size(), 2u);
  const auto& r = a.items[0];
  // The position in the sheet, not in the list of items: the header is row 0, so the first item is
  // row 1.
  EXPECT_EQ(r.row, 1u);
  // Spaces at both ends are removed and runs of spaces inside the name shrink to one.
  EXPECT_EQ(r.name, "شامبو كبير");
  // Arabic-Indic digits become ASCII digits, and the barcode stays text.
  EXPECT_EQ(r.barcode, "6221000000000");
  ASSERT_TRUE(r.quantity);
  // A quantity of 2.5 keeps the whole part 2 and raises the fractional flag, so the lost half can
  // still be noticed.
  EXPECT_EQ(r.quantity->whole, 2);
  EXPECT_TRUE(r.quantity->fractional);
  EXPECT_EQ(r.sale_price, std::nullopt);
  EXPECT_EQ(r.expiry, year_month_day(2027y / 12 / 31));
  EXPECT_EQ(r.shade, "أحمر");
  // A cell that can't be read as its column's type leaves the field unset and is kept here with
  // the field's name and its original text; the row itself survives.
  EXPECT_EQ(r.unreadable, (std::vector<UnreadableCell>{{"sale_price", "كتير"}}));
  // More than two decimals (a computed price) round to the piaster.
  EXPECT_EQ(a.items[1].sale_price, 1235);
  // Empty cells are not unreadable: this row has no barcode, expiry or shade, yet just the
  // quantity given as a word is listed. Rounding 12.345 isn't reported here either.
  EXPECT_EQ(a.items[1].unreadable, (std::vector<UnreadableCell>{{"quantity", "قطعة"}}));
}

TEST(LegacyDetect, PartyRecordsPhonesPseudoAndSign) {
  auto a = analyse(sheet("S", {{"اسم العميل", "موبايل 1", "موبايل 2", "الرصيد", "التسعير"},
                               {"الأمل", "0100 123 4567", "0111 222 3333", "1000", "جملة"},
                               {"النور", "022345678", "0111 222 3333", "-200", "نص جملة"},
                               {"عميل نقدي", "", "", "5000", ""}}));
  EXPECT_EQ(a.kind, LegacyKind::Customers);
  ASSERT_EQ(a.parties.size(), 3u);
  // The chosen phone is stored without its spaces, while the numbers left over in other_phones
  // keep the text of their cells.
  EXPECT_EQ(a.parties[0].phone, "01001234567");
  EXPECT_EQ(a.parties[0].other_phones, (std::vector<std::string>{"0111 222 3333"}));
  // Column order doesn't decide the main phone: the first column holds 022345678, but the mobile
  // number in the second is preferred and the first moves to other_phones.
  EXPECT_EQ(a.parties[1].phone, "01112223333");
  EXPECT_EQ(a.parties[1].other_phones, (std::vector<std::string>{"022345678"}));
  EXPECT_EQ(a.parties[0].price_tier, "wholesale");
  EXPECT_EQ(a.parties[1].price_tier, "half_wholesale");
  EXPECT_TRUE(a.parties[2].pseudo);
  // The pseudo account counts in the totals but never shows the sign.
  EXPECT_EQ(a.totals.positive, 600000);
  ASSERT_TRUE(a.sign_example);
  // With the 5000 of the pseudo account left out, 1000 is the largest absolute balance, ahead of
  // 200, so row 1 is the example.
  EXPECT_EQ(a.sign_example->row, 1u);
  EXPECT_EQ(a.sign_example->positive_means, BalanceDirection::OwesUs);
  // The question comes last among the notes and points at column 3, the one that holds the
  // balances.
  EXPECT_EQ(a.notes.back(), (LegacyWarning{"sign_question", "لازم تأكد معنى الرصيد الموجب والسالب في الملف ده.", 3}));
}

TEST(LegacyDetect, SignOfBalances) {
  // Builds a sheet whose name header carries the party word, which settles customers or suppliers.
  // The header is row 0, so balances[i] sits on row i + 1.
  auto sign = [](const std::string& kind_word, const std::vector<std::string>& balances) {
    Grid g{{"اسم " + kind_word, "الرصيد"}};
    for (std::size_t i = 0; i < balances.size(); ++i) g.push_back({"طرف " + std::to_string(i), balances[i]});
    return analyse(sheet("Sheet1", g)).sign_example;
  };
  EXPECT_EQ(sign("المورد", {"10", "-10"})->positive_means, BalanceDirection::WeOwe);
  // One piaster tips the reading: with 10 against -10 a supplier's positive balance means we owe,
  // but with 10 against -10.01 the negative side is larger and positive means the supplier owes
  // us.
  EXPECT_EQ(sign("المورد", {"10", "-10.01"})->positive_means, BalanceDirection::OwesUs);
  EXPECT_EQ(sign("العميل", {"1000", "-1"})->positive_means, BalanceDirection::OwesUs);
  EXPECT_EQ(sign("العميل", {"-5", "5"})->row, 2u);  // the later of equal largest
  // The absolute values are 3, 5, 5 and 2; of the two equal fives the later one wins, at index 2
  // and so on row 3.
  EXPECT_EQ(sign("العميل", {"3", "-5", "5", "2"})->row, 3u);
  // Neither a zero nor an empty balance can show a sign, so there is no example at all.
  EXPECT_FALSE(sign("العميل", {"0", ""}));
}

TEST(LegacyDetect, RowsUnderTheHeader) {
  auto a = analyse(sheet("Sheet1", {{"الاسم", "الكمية", "", "السعر"},
                                    {"شامبو", "3", "", "10"},
                                    {"الاسم", "كمية", "", "سعر"},       // one label repeats: a data row
                                    {"", "", "تم التصدير"},              // only in a column without a field
                                    {"", "", "", "تم التصدير"},          // in a mapped column
                                    {"page 1 2 3 4"},                    // five words: data row by its name
                                    {"page"},
                                    {"", "1,250.00", "", "(300)"},
                                    {"الإجمالي العام", "", "", "99"}}));
  // Rows 1, 2 and 5 survive: the plain item, the row that repeats a single header label, and the
  // five-word text that starts with "page".
  EXPECT_EQ(a.items.size(), 3u);
  // Row 7 has no total label: amounts without a name are enough to make it a totals row. Text
  // without a name depends on where it stands: in the column with no field it is a footer (row 3),
  // in the price column it is a row without a name (row 4).
  EXPECT_EQ(a.dropped, (std::vector<DroppedRow>{{3, DropReason::Footer}, {4, DropReason::NoName},
                                                {6, DropReason::Footer}, {7, DropReason::Total},
                                                {8, DropReason::Total}}));
  // Notes follow a fixed order by code, not the order of the rows: the totals note comes first
  // although the first dropped row is a footer.
  EXPECT_EQ(codes(a), (std::vector<std::string>{"dropped_totals", "dropped_footers", "no_name_rows",
                                                "price_as_sale"}));
  EXPECT_EQ(a.confidence, Confidence::Check);
  // The note about rows without a name points at the name column.
  EXPECT_EQ(a.notes[2].column, 0u);
}

TEST(LegacyDetect, HeaderGuessAndItsOverride) {
  // Forty filler rows take positions 0 to 39 and put the real header at 40, the first row the
  // guess doesn't look at. A filler row has one cell, so it can't reach the two headers needed.
  Grid g(40, Grid::value_type{"ملاحظة"});
  g.push_back({"الاسم", "الكمية"});
  g.push_back({"شامبو", "3"});
  auto s = sheet("Sheet1", g);
  EXPECT_EQ(codes(analyse(s)), (std::vector<std::string>{"no_header"}));
  Overrides at40;
  at40.header_row = 40;
  // The 40-row limit binds the guess alone; a row named by the user is accepted beyond it.
  EXPECT_EQ(analyse(s, at40).header_row, 40u);
  Overrides past;
  // One past the last row. A position outside the sheet ends in the no_header note instead of an
  // error or a read past the rows.
  past.header_row = s.rows.size();
  EXPECT_EQ(codes(analyse(s, past)), (std::vector<std::string>{"no_header"}));
  // A serial column does not count toward the two headers.
  auto serial = guess_header_row(sheet("S", {{"م", "اسم الصنف", "السعر"}}).rows);
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial->second, 2u);
  // The serial column doesn't count and "12" is no header, which leaves one recognised label,
  // below the minimum of two.
  EXPECT_FALSE(guess_header_row(sheet("S", {{"م", "اسم الصنف", "12"}}).rows));
}

TEST(LegacyDetect, HeaderWords) {
  // The unit in brackets doesn't stop the header from being recognised.
  EXPECT_EQ(field_for_header("السعر (جنيه)"), F::Price);
  EXPECT_EQ(field_for_header("Sale Price"), F::SalePrice);
  EXPECT_EQ(field_for_header("اللون / الدرجة"), F::Shade);
  EXPECT_EQ(field_for_header("الإجمالي"), F::Total);
  // The bare word for "number" stays without a field rather than being guessed as a code, a phone
  // or a serial.
  EXPECT_EQ(field_for_header("رقم"), std::nullopt);
  EXPECT_TRUE(is_total_label("الإجمالي العام"));
  EXPECT_TRUE(is_total_label("Grand Total"));
  EXPECT_TRUE(is_total_label("اجمالي الفرع"));
  // The label must match as a whole word: this one starts with the letters of the total word
  // accepted just above, but is a longer word.
  EXPECT_FALSE(is_total_label("اجماليات"));
}

TEST(LegacyDetect, OwnExportCannotBeForced) {
  Overrides o;
  // The user's kind normally wins over the detected one; a sheet recognised as the program's own
  // export is the exception, and none of its rows are read.
  o.kind = LegacyKind::Items;
  auto a = analyse(sheet("الأصناف", {{"اسم المنتج", "الكود (SKU)", "كمية تتضاف"}, {"شامبو", "S1", "2"}}), o);
  EXPECT_EQ(a.kind, LegacyKind::OwnExport);
  EXPECT_EQ(a.confidence, Confidence::Sure);
  EXPECT_EQ(a.header_row, std::nullopt);
  EXPECT_EQ(codes(a), (std::vector<std::string>{"own_export"}));
  EXPECT_EQ(a.rows_kind, FileAnalysis::RowsKind::None);
}

TEST(LegacyDetect, KindRemapsTheColumns) {
  auto customers =
      analyse(sheet("Sheet1", {{"اسم العميل", "الكمية", "الكود", "الهاتف"}, {"منى", "5", "1", ""}}));
  EXPECT_EQ(customers.kind, LegacyKind::Customers);
  // The kind changes what a header means: for customers the quantity column is read as the balance
  // and the code column loses its field.
  EXPECT_EQ(fields(customers), (std::vector<std::optional<F>>{F::Name, F::Balance, std::nullopt, F::Phone}));
  auto items = analyse(sheet("Sheet1", {{"الصنف", "الرصيد", "السعر"}, {"شامبو", "5", "1"}}));
  EXPECT_EQ(items.kind, LegacyKind::Items);
  // The reverse for items: a balance column holds the stock quantity, and a plain price becomes
  // the sale price.
  EXPECT_EQ(fields(items), (std::vector<std::optional<F>>{F::Name, F::Quantity, F::SalePrice}));
  auto tier = analyse(sheet("Sheet1", {{"الاسم", "فئة السعر"}, {"منى", "جملة"}}));
  // A price tier column is enough to make the sheet a customer list, without a party word in its
  // headers or name.
  EXPECT_EQ(tier.kind, LegacyKind::Customers);
  EXPECT_EQ(tier.confidence, Confidence::Sure);
  Overrides own;
  // The opposite direction is allowed: the user can declare an ordinary sheet an own export, which
  // leaves it without records and with zero totals.
  own.kind = LegacyKind::OwnExport;
  auto forced = analyse(sheet("Sheet1", {{"الاسم", "الكمية"}, {"شامبو", "5"}}), own);
  EXPECT_EQ(forced.kind, LegacyKind::OwnExport);
  EXPECT_EQ(forced.rows_kind, FileAnalysis::RowsKind::None);
  EXPECT_EQ(forced.totals, Totals{});
}

TEST(LegacyDetect, PriceColumnBecomesCostOrSale) {
  // The sheet's name is the word for a stock count, and there a lone price column is taken as the
  // cost, with a note to tell the owner.
  auto inventory = analyse(sheet("جرد", {{"الصنف", "السعر", "الكمية"}, {"شامبو", "10", "2"}}));
  EXPECT_EQ(fields(inventory)[1], F::Cost);
  EXPECT_EQ(codes(inventory), (std::vector<std::string>{"price_as_cost"}));
  auto with_cost = analyse(sheet("جرد", {{"الصنف", "السعر", "التكلفة"}, {"شامبو", "10", "2"}}));
  // The same sheet name, but the cost already has its own column, so the plain price is read as
  // the sale price.
  EXPECT_EQ(fields(with_cost)[1], F::SalePrice);
  auto two = analyse(sheet("S", {{"الصنف", "السعر", "السعر", "سعر البيع"}, {"شامبو", "10", "2", "3"}}));
  // The sale price is taken by its own column, so the first plain price becomes the cost. The
  // second has no meaning left and is unset, with a duplicate_column note for column 2.
  EXPECT_EQ(fields(two), (std::vector<std::optional<F>>{F::Name, F::Cost, std::nullopt, F::SalePrice}));
  EXPECT_EQ(two.notes[0].code, "duplicate_column");
  EXPECT_EQ(two.notes[0].column, 2u);
}

TEST(LegacyDetect, CodesInsideNames) {
  // Makes names with a number in front: "wide" rows have two spaces between number and name,
  // "single" rows one, and "plain" rows no number. The gap is what separates a split made without
  // asking from one merely suggested.
  auto names = [](int wide, int single, int plain) {
    Grid g{{"الصنف", "الكمية"}};
    for (int i = 0; i < wide; ++i) g.push_back({std::to_string(1000 + i) + "  شامبو", "1"});
    for (int i = 0; i < single; ++i) g.push_back({std::to_string(2000 + i) + " بلسم", "1"});
    for (int i = 0; i < plain; ++i) g.push_back({"صابون", "1"});
    return sheet("S", g);
  };
  // Eight of ten names have the wide gap, enough to split them without lowering the confidence.
  auto split = analyse(names(8, 0, 2));
  EXPECT_EQ(codes(split), (std::vector<std::string>{"code_name_split"}));
  EXPECT_EQ(split.confidence, Confidence::Sure);
  EXPECT_EQ(split.items[0].code, "1000");
  EXPECT_EQ(split.items[0].name, "شامبو");
  // A name without a number in front passes through the split unchanged.
  EXPECT_EQ(split.items[9].name, "صابون");
  // Nine of ten have a number, but after a single space it may belong to the name itself, so the
  // names are left whole and the owner is asked to check.
  auto maybe = analyse(names(0, 9, 1));
  EXPECT_EQ(codes(maybe), (std::vector<std::string>{"code_name_maybe"}));
  EXPECT_EQ(maybe.confidence, Confidence::Check);
  EXPECT_EQ(maybe.items[0].name, "2000 بلسم");
  Overrides yes;
  yes.split_code = true;
  auto forced = analyse(names(0, 9, 1), yes);
  EXPECT_EQ(forced.items[0].code, "2000");
  EXPECT_EQ(forced.items[0].name, "بلسم");
  Overrides no;
  no.split_code = false;
  // The user's "no" also beats a split that detection would have made by itself.
  EXPECT_EQ(analyse(names(8, 0, 2), no).items[0].code, std::nullopt);
}

TEST(LegacyDetect, CodeColumnOfBarcodes) {
  // Fills the code column with the same barcode digits "valid" times and then with "other" short
  // codes, so the two counts set the share of barcodes among ten rows.
  auto codes_of = [](int valid, int other, std::string digits = "4006381333931") {
    Grid g{{"الصنف", "الكود"}};
    for (int i = 0; i < valid; ++i) g.push_back({"صنف", digits});
    for (int i = 0; i < other; ++i) g.push_back({"صنف", "A" + std::to_string(i)});
    return sheet("S", g);
  };
  auto nine = analyse(codes_of(9, 1));
  EXPECT_EQ(fields(nine)[1], F::Barcode);
  EXPECT_EQ(codes(nine), (std::vector<std::string>{"code_is_barcode"}));
  EXPECT_EQ(nine.items[0].barcode, "4006381333931");
  // Eight barcodes in ten leave the column a code, while nine in ten turn it into a barcode
  // column.
  EXPECT_EQ(fields(analyse(codes_of(8, 2)))[1], F::Code);
  // Ten of ten are barcodes in Arabic-Indic digits, yet the column stays a code; these digits are
  // converted under a barcode header, but don't change what a code column means.
  EXPECT_EQ(fields(analyse(codes_of(10, 0, "٤٠٠٦٣٨١٣٣٣٩٣١")))[1], F::Code);
}

TEST(LegacyDetect, ColumnOverrides) {
  auto s = sheet("S", {{"الصنف", "الكمية", "اللون", "ملاحظات"}, {"شامبو", "3", "أحمر", "x"}});
  Overrides o;
  // Column 3 is given twice and the later choice, Phone, holds. The unset field clears the meaning
  // of column 2, and column 7, past the sheet's last header, is added with an empty header.
  o.columns = {{3, F::Name}, {3, F::Phone}, {2, std::nullopt}, {7, F::PriceTier}};
  o.kind = LegacyKind::Customers;
  auto a = analyse(s, o);
  ASSERT_EQ(a.columns.size(), 5u);
  EXPECT_EQ(fields(a), (std::vector<std::optional<F>>{F::Name, F::Balance, std::nullopt, F::Phone, F::PriceTier}));
  EXPECT_EQ(a.columns[4].index, 7u);
  EXPECT_EQ(a.columns[4].header, "");
  Overrides two_names;
  two_names.columns = {{0, F::Name}, {3, F::Name}};
  auto d = analyse(s, two_names);
  // When two columns are set to the same meaning, the first keeps it and the second is unset with
  // a note, even though both were the user's choice.
  EXPECT_EQ(fields(d)[3], std::nullopt);
  EXPECT_EQ(codes(d)[0], "duplicate_column");
}

TEST(LegacyDetect, DateOfTheFile) {
  auto a = analyse(sheet("S", {{"حتى تاريخ", "31/12/2025"},
                               {"طبع في", "45000"},  // a number in a row without a date word
                               {"الاسم", "الرصيد", "اسم العميل"},
                               {"منى", "1"}}));
  EXPECT_EQ(a.as_of, year_month_day(2025y / 12 / 31));
  LegacySheet later = sheet("S", {{"حتى تاريخ", "31/12/2025"}, {"x"}, {"الاسم", "الرصيد", "العميل"}, {"منى", "1"}});
  // A cell that is already a date needs no date word in its row. Its 5 January 2026 is taken over
  // the 31 December 2025 in the row above.
  later.rows[1][0] = LegacyCell::date_cell(2026y / 1 / 5);
  EXPECT_EQ(analyse(later).as_of, year_month_day(2026y / 1 / 5));
}

TEST(LegacyDetect, SheetChoice) {
  auto three = sheet("أ", {{"الاسم", "الكمية", "السعر"}, {"شامبو", "1", "2"}});
  auto five = sheet("ب", {{"الاسم", "الكمية", "سعر البيع", "سعر الشراء", "الباركود"}, {"شامبو", "1", "2", "3", "4"}});
  auto a = choose_sheet("f.xlsx", std::vector{three, five}, {});
  ASSERT_TRUE(a);
  // Five recognised headers beat three, although the other sheet comes first.
  EXPECT_EQ(a->sheet, "ب");
  EXPECT_EQ(a->notes.back(), (LegacyWarning{"sheets", "الملف فيه 2 ورقة، واتقرت ورقة «ب».", std::nullopt}));
  auto tie = choose_sheet("f.xlsx", std::vector{three, three}, {});
  testing::require(tie);
  EXPECT_EQ(tie->sheet, "أ");
  Overrides named;
  named.sheet = "أ";
  auto n = choose_sheet("f.xlsx", std::vector{three, five}, named);
  testing::require(n);
  EXPECT_EQ(n->sheet, "أ");
  // The note about several sheets tells of a choice made for the user, so it is absent when the
  // user named the sheet.
  EXPECT_NE(codes(*n).back(), "sheets");
  // Sheet names are matched with their case: "A" doesn't find "a", and the answer is an error on
  // the "sheet" field rather than a fall back to another sheet.
  named.sheet = "A";
  auto missing = choose_sheet("f.xlsx", std::vector{sheet("a", {{"x"}})}, named);
  ASSERT_FALSE(missing);
  auto info = error::describe(missing.error());
  ASSERT_EQ(info.fields.size(), 1u);
  EXPECT_EQ(info.fields[0].field, "sheet");
  EXPECT_EQ(info.fields[0].message, "الورقة دي مش موجودة في الملف.");
}

// A sheet gives 20,000 rows of data under its header, wherever the header
// is; what is past them is read by nothing and said, with the rows the
// reader only counted.
TEST(LegacyDetect, CutSheetsSaySoAndTheHeaderCountsNowhere) {
  Grid g = {{"جرد المحل"}, {}, {"الاسم", "الكمية"}};
  // Every seventh item has an empty quantity; such rows still have a name and count toward the cap
  // like the others.
  for (int i = 1; i <= 20'005; ++i) g.push_back({"صنف " + std::to_string(i), i % 7 ? "1" : ""});
  g.push_back({});
  g.push_back({"صنف أخير", "1"});
  auto a = analyse(sheet("S", g));
  ASSERT_EQ(a.header_row, 2u);
  EXPECT_EQ(a.items.size(), 20'000u);
  EXPECT_EQ(a.items.back().name, "صنف 20000");
  // Data starts at row 3, so the 20,000th item is on row 20,002 and the cut starts at 20,003. Five
  // numbered items and the last one make 6; the blank row between them isn't counted.
  EXPECT_EQ(a.rows_cut, (RowsCut{6, 20'003}));
  EXPECT_EQ(codes(a).back(), "rows_cut");
  // The text for the owner counts rows from 1, so position 20,003 is shown as row 20,004.
  EXPECT_EQ(a.notes.back().text,
            "الورقة فيها 6 سطر بعد أول 20,000 سطر تحت سطر العناوين، من سطر 20,004، ودول ما اتقروش. "
            "قسّم الملف واستورد الباقي في ملف تاني.");
  EXPECT_EQ(a.confidence, Confidence::Check);

  // Exactly 20,000 under the header: nothing is cut.
  g.resize(3 + 20'000);
  auto whole = analyse(sheet("S", g));
  EXPECT_EQ(whole.items.size(), 20'000u);
  EXPECT_FALSE(whole.rows_cut);

  // The rows the reader only counted add to those it kept past the cap.
  auto counted = sheet("S", {{"الاسم", "الكمية"}, {"شامبو", "1"}});
  counted.rows_cut = 5000;
  counted.first_cut_row = 20'040;
  // The one kept data row is within the cap, so the 5000 counted rows are the whole cut, and its
  // start is the position the reader recorded.
  EXPECT_EQ(analyse(counted).rows_cut, (RowsCut{5000, 20'040}));
}

TEST(LegacyDetect, SumsPast64BitsFailInsteadOfWrapping) {
  // Each balance is 9 x 10^18 piasters and still fits in 64 signed bits, whose limit is about 9.22
  // x 10^18. Their sum, 1.8 x 10^19, doesn't, so it is the adding that fails and not the reading
  // of a cell.
  auto s = sheet("S", {{"اسم العميل", "الرصيد"}, {"أ", "90000000000000000"}, {"ب", "90000000000000000"}});
  auto a = detect("f.csv", s, {});
  ASSERT_FALSE(a);
  EXPECT_EQ(error::describe(a.error()).fields.at(0).field, "file");
}

}  // namespace
}  // namespace tarvo::legacy
