/*
 * Plans an old program's file against the shop and writes that plan in one transaction. The
 * direction check and the commit both go through checked_plan, so they refuse for the same reasons
 * in the same order; the commit plans again inside its transaction instead of taking an earlier
 * plan. It then writes the items, the parties with their opening balances, the import record and
 * last the audit entry that needs the record's id. A step that fails returns before tx.commit(),
 * so nothing of the attempt stays. The summary is built once and feeds both the record and the
 * audit details.
 */
#include "core/legacy/commit.h"

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/base/stop.h"
#include "core/base/text.h"
#include "core/legacy/imports.h"
#include "core/legacy/plan.h"
#include "core/legacy/status.h"
#include "core/parties/customers.h"
#include "core/parties/opening.h"
#include "core/parties/suppliers.h"
#include "core/people/devices.h"
#include "core/shop/audit.h"
#include "core/stock/item_workbook.h"

namespace tarvo::legacy::import {
namespace {

std::string sha256_of(std::span<const std::uint8_t> bytes) {
  return devices::sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A stored JSON value: every object's keys in byte order.
template <class T>
nlohmann::json sorted(const T& v) {
  // ordered_json keeps keys in the order they were added; printing it and parsing the text into
  // plain json, which stores keys sorted, reorders nested objects too. {"b":1,"a":2} comes out as
  // {"a":2,"b":1}.
  nlohmann::ordered_json o = v;
  return nlohmann::json::parse(o.dump());
}

// No direction is stored as null, so the key is still there for readers of the summary.
nlohmann::json direction_json(const std::optional<BalanceDirection>& d) {
  return d ? nlohmann::json(direction_key(*d)) : nlohmann::json();
}

nlohmann::json include_json(const Include& i) {
  return {{"pseudo", i.pseudo}, {"under_one", i.under_one}, {"matched", i.matched}};
}

nlohmann::json parts_json(const std::vector<PartMove>& parts) {
  // Starts as an array so that a plan without parts gives [] and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& p : parts) out.push_back(sorted(p));
  return out;
}

}  // namespace

nlohmann::json summary_json(const ImportPlan& p, const Choices& ch) {
  nlohmann::json columns = nlohmann::json::array();
  for (const auto& c : p.columns)
    columns.push_back({{"header", c.header},
                       {"field", c.field ? nlohmann::json(field_text(*c.field)) : nlohmann::json()}});
  // `unusual_confirmed` can be taken from the plan because checked_plan lets an unusual plan pass
  // only with confirm_unusual set. For a plan that did not go through it, the flag would say no
  // more than "unusual".
  return {{"as_of", time::format_date(p.as_of)},
          {"columns", std::move(columns)},
          {"counts", sorted(p.counts)},
          {"include", include_json(ch.include)},
          {"parts", parts_json(p.parts)},
          {"positive_means", direction_json(p.positive_means)},
          {"sides", p.sides ? sorted(*p.sides) : nlohmann::json()},
          {"unusual_confirmed", p.unusual}};
}

// `summary` must come from summary_json: reading a key that a const json object lacks is
// undefined, not an error. Copying from it keeps the audit entry equal to the import record.
nlohmann::json committed_details(const ImportPlan& p, const nlohmann::json& summary, std::string_view file_name,
                                 std::string_view backup) {
  return {{"file_name", file_name},
          {"kind", kind_text(p.kind)},
          {"counts", summary["counts"]},
          {"backup", backup},
          {"positive_means", summary["positive_means"]},
          {"unusual_confirmed", p.unusual},
          {"include", summary["include"]},
          {"parts", summary["parts"]}};
}

namespace {

// On a tie in the number of people the money decided, so that wording speaks of amounts; the other
// speaks of most of the people. Any kind but Customers gets the suppliers' text.
std::string_view unusual_message(LegacyKind kind, bool tie) {
  if (kind == LegacyKind::Customers)
    return tie ? "بالاختيار ده فلوس المحل للعملاء هتبقى أكتر من فلوسه عندهم، والمعتاد العكس. راجع معنى الرصيد، أو أكّد إن ده صح."
               : "بالاختيار ده المحل هيبقى عليه فلوس لأغلب العملاء، والمعتاد العكس. راجع معنى الرصيد، أو أكّد إن ده صح.";
  return tie ? "بالاختيار ده فلوس المحل عند الموردين هتبقى أكتر من فلوسهم عنده، والمعتاد العكس. راجع معنى الرصيد، أو أكّد إن ده صح."
             : "بالاختيار ده أغلب الموردين هيبقوا عليهم فلوس للمحل، والمعتاد العكس. راجع معنى الرصيد، أو أكّد إن ده صح.";
}

}  // namespace

Result<ImportPlan> checked_plan(Db& db, const Actor& actor, std::string_view file_name,
                                std::span<const std::uint8_t> bytes, const Choices& ch,
                                time::Date today) {
  // The cheap refusals come first: the actor, then the file's hash, and only then is the file read
  // and planned.
  TRY(check_main_device(db, actor));
  TRY(imports::refuse_if_imported(db, sha256_of(bytes)));
  TRY(auto p, plan(db, file_name, bytes, ch, today));
  if (p.items.empty() && p.parties.empty()) return fail(field_error("file", kNothingToMove));
  if (p.unusual && !ch.confirm_unusual) {
    // Suppliers at 500, 400, -100 and -100 are two against two, a tie. Without `sides` the message
    // about most people is used.
    const bool tie = p.sides && p.sides->owes_us_people == p.sides->we_owe_people;
    return fail(field_error("confirm_unusual", unusual_message(p.kind, tie)));
  }
  return p;
}

namespace {

Status write_items(Db& db, const Actor& actor, const ImportPlan& p) {
  // The rows go through the workbook's preview again, against the shop as it is now. One row with
  // an error refuses the whole import, since writing the rest would no longer be what was planned.
  TRY(auto preview, excel::preview_item_rows(db, plan_item_rows(p.items)));
  for (const auto& r : preview.preview.rows)
    if (!r.errors.empty()) return fail(CoreError::conflict(std::string(kDataChanged)));
  TRY(auto outcome, excel::apply_item_rows(db, actor, preview));
  // Keyed by the row index that the plan and the workbook share, to find the variant each planned
  // item ended up as.
  std::unordered_map<std::uint32_t, std::int64_t> variant_of(outcome.variants.begin(), outcome.variants.end());
  for (const auto& it : p.items) {
    if (!it.not_whole) continue;
    // Its quantity was changed to whole pieces: counted at the next stock count.
    if (auto v = variant_of.find(it.index); v != variant_of.end())
      TRY(db.exec("UPDATE variants SET needs_count = 1 WHERE id = ?1", v->second));
  }
  return {};
}

// Creates the new parties and gives new and existing ones their opening balance. For an existing
// party nothing else is written here, so its phone, note and price tier stay.
Status write_parties(Db& db, const Actor& actor, const ImportPlan& p, time::Date today) {
  const bool customers = p.kind == LegacyKind::Customers;
  const auto party = customers ? opening::OpeningParty::Customer : opening::OpeningParty::Supplier;
  const std::string as_of = time::format_date(p.as_of);
  for (const auto& pp : p.parties) {
    stop::hold_point("import.rows");
    TRY(stop::check());  // the import's one transaction rolls back whole
    std::int64_t id = 0;
    if (pp.existing_id) {
      id = *pp.existing_id;
    } else if (customers) {
      TRY(id, customers::insert(db, actor, pp.name, pp.phone, pp.credit_limit, pp.note));
      if (pp.price_tier) TRY(db.exec("UPDATE customers SET price_tier = ?1 WHERE id = ?2", *pp.price_tier, id));
    } else {
      TRY(id, suppliers::insert(db, actor, pp.name, text::name_key(pp.name), pp.phone, pp.note));
    }
    // A party without a balance direction is still created, but gets no opening entry.
    if (!pp.direction) continue;
    // The amount carries no sign; which side owes is told by the direction alone. The date is the
    // plan's as_of, not today.
    opening::OpeningInput in{values::format_money(pp.amount), as_of, std::string(kImportedNote),
                             *pp.direction == BalanceDirection::OwesUs ? opening::OpeningDirection::OwesUs
                                                                       : opening::OpeningDirection::WeOwe};
    TRY(opening::add_imported(db, actor, party, id, in, today));
  }
  return {};
}

}  // namespace

Status check_balance_direction(Db& db, const Actor& actor, std::string_view file_name,
                               std::span<const std::uint8_t> bytes, const Choices& choices,
                               time::Date today) {
  TRY(checked_plan(db, actor, file_name, bytes, choices, today));
  return {};
}

Result<ImportCommitResult> commit(Db& db, const Actor& actor, std::string_view file_name,
                                  std::span<const std::uint8_t> bytes, const Choices& choices,
                                  time::Date today, const BackupOutcome& backup) {
  // The check's own plan, made inside the transaction, is the one written.
  TRY(auto tx, db.begin());
  // Planned inside the transaction, so what is checked and what is written rest on the same state
  // of the shop.
  TRY(auto p, checked_plan(db, actor, file_name, bytes, choices, today));
  // Comes after the plan's own refusals, so a file that would be refused anyway reports that
  // reason and not the failed backup.
  if (!backup)
    return fail(CoreError::conflict(std::string(kBackupFailed) + error::user_message(backup.error())));
  if (!p.items.empty()) TRY(write_items(db, actor, p));
  TRY(write_parties(db, actor, p, today));

  const auto summary = summary_json(p, choices);
  TRY(auto id, imports::record(db, actor, p.sha256, kind_text(p.kind), file_name, summary));
  TRY(audit::record(db, actor, "import.committed", "import", std::to_string(id),
                    committed_details(p, summary, file_name, *backup)));
  // Until this succeeds, each early return above leaves the transaction uncommitted.
  TRY(tx.commit());
  return ImportCommitResult{*backup, id, p.counts, p.positive_means, p.rows_cut};
}

}  // namespace tarvo::legacy::import
