// core/legacy/plan.h
//
// The plan of moving another program's file into the shop: from the
// analysis of the upload and the owner's choices it decides, row by row,
// what would be created, what already exists, what is left out and why,
// and which rows cannot be moved, and it adds up what the owner checks.
// The dry run answers it; the commit makes it again inside its transaction
// and writes that plan's records, so a plan only ever reads the database.
//
// Every text a row brings is read as the form of its kind reads it (party
// names and notes by the customer or supplier form, item texts as the item
// workbook's cells), and a row the form refuses is a problem of its own.
// Item rows are folded by code or identity (quantities in millionths),
// matched with the whole catalogue (stopped variants included) and run
// through the item workbook preview; party rows are matched through an
// index of the shop's parties read once per plan. Every sum is checked.
// One connection, one domain call at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/legacy/detect.h"
#include "core/legacy/imports.h"
#include "core/stock/item_workbook.h"
#include "core/store/sqlite.h"

namespace tarvo::legacy::import {

// A refusal naming the one field it is about.
CoreError field_error(std::string_view field, std::string_view message);

// A kind of data a file carries that the owner may leave out.
enum class Part : std::uint8_t { Quantities, Cost, SalePrice, Balances, PriceTier };
inline constexpr std::size_t kPartCount = 5;
std::string_view part_text(Part p);

struct Include {
  bool pseudo = false;
  bool under_one = false;
  bool matched = false;
};

// The body of the dry run and the commit: how to read the file and what
// the owner chose to move.
struct Choices {
  Overrides overrides;
  std::optional<BalanceDirection> positive_means;
  std::string as_of;
  Include include;
  std::vector<std::uint64_t> skip_rows;
  bool confirm_unusual = false;
  std::vector<Part> leave_out;
};

struct PartMove {
  Part part = Part::Quantities;
  bool moved = true;
  bool operator==(const PartMove&) const = default;
};

// Over the new parties that are no pseudo accounts, with at least one pound.
struct BalanceSides {
  std::int64_t owes_us = 0;
  std::uint64_t owes_us_people = 0;
  std::int64_t we_owe = 0;
  std::uint64_t we_owe_people = 0;
  bool operator==(const BalanceSides&) const = default;
};

struct PlanCounts {
  std::uint64_t rows_read = 0;
  std::uint64_t new_rows = 0;
  std::uint64_t matched = 0;
  std::uint64_t matched_included = 0;
  std::uint64_t skipped = 0;
  std::uint64_t problems = 0;
  std::uint64_t merged = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t left_out = 0;
  std::int64_t units = 0;
  std::int64_t value = 0;
  std::int64_t owes_us = 0;
  std::int64_t we_owe = 0;
  std::uint64_t entries = 0;
  bool operator==(const PlanCounts&) const = default;
};

// The groups of rows the owner reviews, in the order they are answered.
enum class GroupCode : std::uint8_t {
  Matched, Pseudo, UnderOne, Credits, NoBalance, Merged, NewVariant, NegativeQty, FractionalQty,
  NoSalePrice, NoCost, Duplicates,
};
inline constexpr std::size_t kGroupCount = 12;
std::string_view group_text(GroupCode c);

struct PlanGroupRow {
  std::vector<std::uint32_t> rows;
  std::string name;
  std::string detail;
  bool operator==(const PlanGroupRow&) const = default;
};

struct PlanGroup {
  GroupCode code = GroupCode::Matched;
  bool included = true;
  bool optional = false;
  std::vector<PlanGroupRow> rows;
};

struct PlanProblem {
  std::uint32_t row = 0;
  std::string name;
  std::string message;
  bool operator==(const PlanProblem&) const = default;
};

// A customer or supplier the commit writes (or adds a balance to).
struct PlannedParty {
  std::optional<std::int64_t> credit_limit;
  std::optional<std::int64_t> existing_id;  // none: a new party
  std::string name;
  std::string phone;
  std::string note;
  std::int64_t amount = 0;                    // absolute piasters
  std::optional<BalanceDirection> direction;  // none: no opening balance
  std::optional<std::string> price_tier;
};

// An item the commit writes through the item workbook's apply.
struct PlannedItem {
  bool has_cost = false;
  std::int64_t cost = 0;
  std::optional<std::int64_t> sale_price;
  std::string name;
  std::optional<std::string> code, barcode, category, brand, shade, size, min_stock;
  std::int64_t quantity = 0;  // whole pieces to add
  std::uint32_t index = 0;    // from 1, over the folded items
  bool not_whole = false;
  bool add_to_existing = false;
  bool new_variant = false;
  std::vector<std::uint32_t> rows;
};

struct ImportPlan {
  std::string file_name;
  std::string sha256;
  LegacyKind kind = LegacyKind::Items;
  time::Date as_of{};
  std::optional<BalanceDirection> positive_means;
  std::optional<BalanceSides> sides;
  bool unusual = false;
  bool lopsided = false;
  std::vector<PartMove> parts;
  std::optional<imports::ImportRecord> already_imported;
  PlanCounts counts;
  std::vector<PlanGroup> groups;
  std::vector<PlanProblem> problems;
  std::optional<std::int64_t> file_total;
  std::int64_t read_total = 0;
  // Rows of data the sheet had past the reader's cap, which nothing moves.
  std::optional<RowsCut> rows_cut;
  // Not answered by the dry run: what the commit writes, and the columns
  // of the reading for its summary.
  std::vector<PlannedItem> items;
  std::vector<PlannedParty> parties;
  std::vector<LegacyColumn> columns;
};

inline constexpr std::string_view kRowCheckFailed =
    "حصل خطأ في البرنامج وهو بيعدّ صفوف الملف، فمانقلناش حاجة منه. ابعت الملف للدعم.";
inline constexpr std::string_view kOwnExport =
    "ده ملف طالع من تارفو زيميل نفسه. استورده من الأصناف ← استيراد من إكسل: هناك البرنامج بيقرا كل أعمدته.";

// Reads the database only; inside the commit's transaction when it calls.
Result<ImportPlan> plan(Db& db, std::string_view file_name, std::span<const std::uint8_t> bytes,
                        const Choices& choices, time::Date today);
// The same over a reading made beforehand (choose_sheet of these bytes with
// the choices' overrides), so the parse can run outside the database lock.
Result<ImportPlan> plan(Db& db, FileAnalysis analysis, std::string_view file_name,
                        std::span<const std::uint8_t> bytes, const Choices& ch, time::Date today);

// The message of the first unreadable value of a row whose part is moved.
std::optional<std::string> unreadable_message(const Choices& choices,
                                              const std::vector<UnreadableCell>& values);
// 12050 gives "120.50", -5 gives "-0.05".
std::string money_text(std::int64_t piasters);
// Millionths of a piece: 2,500,000 gives "2.5", -3,000,000 gives "-3".
std::string quantity_text(std::int64_t millionths);
// The identity of an item row: name keys of name, shade and size.
std::string item_key(const LegacyItemRow& row);
bool is_lopsided(LegacyKind kind, const BalanceSides& sides);
// One item workbook row per planned item, its row number the item's index.
std::vector<excel::ItemRow> plan_item_rows(const std::vector<PlannedItem>& items);

// The inner records as JSON, keys in declared order.
void to_json(nlohmann::ordered_json& j, const PlanCounts& c);
// The counts back from their JSON (as the import's record keeps them).
PlanCounts counts_from_json(const nlohmann::json& j);
void to_json(nlohmann::ordered_json& j, const BalanceSides& s);
void to_json(nlohmann::ordered_json& j, const PartMove& p);
void to_json(nlohmann::ordered_json& j, const PlanGroup& g);
void to_json(nlohmann::ordered_json& j, const PlanProblem& p);

}  // namespace tarvo::legacy::import

namespace tarvo::legacy {

// The owner at the main device, then the plan.
Result<import::ImportPlan> dry_run(Db& db, const Actor& actor, std::string_view file_name,
                                   std::span<const std::uint8_t> bytes,
                                   const import::Choices& choices, time::Date today);
// The same over a reading made beforehand, outside the database lock.
Result<import::ImportPlan> dry_run(Db& db, const Actor& actor, FileAnalysis analysis,
                                   std::string_view file_name, std::span<const std::uint8_t> bytes,
                                   const import::Choices& choices, time::Date today);

}  // namespace tarvo::legacy
