/*
 * Turns accounting, cost-centre, fixed-asset and tax records into JSON values, and carries the
 * account ledger's page key to text and back. Each function copies the figures it is given, so
 * sums and balances must already be right in the record. Larger forms are built from smaller ones:
 * a list goes through each with the form of one element, and an optional value goes through opt.
 * With J, the order of the pairs in a literal is the order of the keys in the answer. The two
 * settings templates also serve plain json, and no state is kept between calls.
 */
#include "api/accounting_json.h"

#include <nlohmann/json.hpp>

#include "api/frame/form_writers.h"
#include "core/base/time.h"

namespace tarvo::api::routes {

using forms::each;
using forms::opt;
using nlohmann::json;
using nlohmann::ordered_json;
using J = nlohmann::ordered_json;

namespace {

// The one line shape of both the income statement and the balance sheet, so a key changed here
// changes in both. The amount keeps its sign: a revenue line of -20 goes out as -20.
J statement_line(const ledger::StatementLine& l) {
  return J{{"account_id", l.account_id}, {"code", l.code}, {"name", l.name}, {"amount", l.amount}};
}

// An empty list gives [], so a statement section without lines is still an array.
J statement_lines(const std::vector<ledger::StatementLine>& ls) {
  return each<J>(ls, statement_line);
}

// Both sides are written on each line, with zero on the unused one: a 500 debit goes out as debit
// 500, credit 0.
J journal_line(const ledger::JournalLine& l) {
  return J{{"id", l.id},
           {"account_id", l.account_id},
           {"account_code", l.account_code},
           {"account_name", l.account_name},
           {"debit", l.debit},
           {"credit", l.credit},
           {"memo", l.memo},
           {"cost_center_id", opt<J>(l.cost_center_id)}};
}

// A template because the JSON type decides the key order: with J a mapping reads category,
// account_id, and with json it reads account_id, category.
template <class O>
O mapping(const ledger::ExpenseMapping& m) {
  return O{{"category", m.category}, {"account_id", m.account_id}};
}

// O is handed down to opt, each and mapping, so the nested rows follow the same key order as the
// object around them. The start month is written as stored, even when it is not a month from 1 to
// 12.
template <class O>
O settings(const ledger::AccountingSettings& s) {
  return O{{"locked_through", opt<O>(s.locked_through)},
           {"fiscal_start_month", s.fiscal_start_month},
           {"expense_map", each<O>(s.expense_map, mapping<O>)}};
}

}  // namespace

// The kind goes out as its word, not as the enumerator's number. The account ledger page embeds
// this same form under "account".
J account_json(const ledger::Account& a) {
  return J{{"id", a.id},
           {"code", a.code},
           {"name", a.name},
           {"kind", ledger::account_kind_key(a.kind)},
           {"parent_id", opt<J>(a.parent_id)},
           {"is_group", a.is_group},
           {"system_key", opt<J>(a.system_key)},
           {"active", a.active},
           {"balance", a.balance}};
}

J accounts_json(const std::vector<ledger::Account>& as) { return each<J>(as, account_json); }

// Serves both the rows of the journal page and the "entry" of the detail form. The two link fields
// are the ends of one reversal: if entry 9 reverses entry 4, then 4 has reversed_by 9 and 9 has
// reverses_id 4.
J journal_entry_json(const ledger::JournalEntry& e) {
  return J{{"id", e.id},
           {"number", e.number},
           {"date", e.date},
           {"kind", ledger::journal_kind_key(e.kind)},
           {"status", ledger::journal_status_key(e.status)},
           {"source", opt<J>(e.source)},
           {"memo", e.memo},
           {"total", e.total},
           {"reversed_by", opt<J>(e.reversed_by)},
           {"reverses_id", opt<J>(e.reverses_id)}};
}

// The entry's own fields stay nested under "entry" instead of being merged with the lines, so a
// client can read them just as it reads a row of the journal page.
J journal_entry_detail_json(const ledger::JournalEntryDetail& d) {
  return J{{"entry", journal_entry_json(d.entry)},
           {"lines", each<J>(d.lines, journal_line)},
           {"created_by_name", d.created_by_name},
           {"created_at", d.created_at}};
}

// The total and the stats come from the page record and are not counted from the items, which may
// be only one page of the whole.
J journal_page_json(const ledger::JournalPage& p) {
  return J{{"items", each<J>(p.items, journal_entry_json)},
           {"total", p.total},
           {"page", p.page},
           {"per_page", p.per_page},
           {"stats", J{{"posted", p.stats.posted},
                       {"drafts", p.stats.drafts},
                       {"manual", p.stats.manual},
                       {"total_debit", p.stats.total_debit}}}};
}

J trial_balance_json(const ledger::TrialBalance& t) {
  // The closing is signed, debit less credit: opening 0, debit 0 and credit 500 close at -500. The
  // table's own closing totals are two separate fields, one for each side.
  auto row = [](const ledger::TrialBalanceRow& r) {
    return J{{"account_id", r.account_id},
             {"code", r.code},
             {"name", r.name},
             {"kind", ledger::account_kind_key(r.kind)},
             {"opening", r.opening},
             {"debit", r.debit},
             {"credit", r.credit},
             {"closing", r.closing}};
  };
  return J{{"from", t.from},
           {"to", t.to},
           {"rows", each<J>(t.rows, row)},
           {"total_debit", t.total_debit},
           {"total_credit", t.total_credit},
           {"closing_debit", t.closing_debit},
           {"closing_credit", t.closing_credit}};
}

// The key gross_profit is the one redact::strip_json takes out of this form, so its name has to
// stay in step with that code.
J income_statement_json(const ledger::IncomeStatement& s) {
  return J{{"from", s.from},
           {"to", s.to},
           {"revenue", statement_lines(s.revenue)},
           {"net_sales", s.net_sales},
           {"cogs", s.cogs},
           {"gross_profit", s.gross_profit},
           {"other_income", statement_lines(s.other_income)},
           {"expenses", statement_lines(s.expenses)},
           {"total_expenses", s.total_expenses},
           {"net_profit", s.net_profit}};
}

// The two profit figures stand beside the equity lines, not among them. With no equity lines, a
// current profit of 70 and a prior profit of 30 still make a total_equity of 100.
J balance_sheet_json(const ledger::BalanceSheet& b) {
  return J{{"as_of", b.as_of},
           {"fiscal_year_start", b.fiscal_year_start},
           {"assets", statement_lines(b.assets)},
           {"total_assets", b.total_assets},
           {"liabilities", statement_lines(b.liabilities)},
           {"total_liabilities", b.total_liabilities},
           {"equity", statement_lines(b.equity)},
           {"current_profit", b.current_profit},
           {"prior_profit", b.prior_profit},
           {"total_equity", b.total_equity}};
}

J account_ledger_page_json(const ledger::AccountLedgerPage& p) {
  // The row leaves out line_id; the only line id a client sees is the one inside "next".
  auto row = [](const ledger::LedgerRow& r) {
    return J{{"entry_id", r.entry_id},
             {"number", r.number},
             {"date", r.date},
             {"memo", r.memo},
             {"debit", r.debit},
             {"credit", r.credit},
             {"balance", r.balance}};
  };
  // Taking a pointer to member lets the three sums share one test for absent totals. Both branches
  // are wrapped in J because a number and nullptr have no common type for the conditional
  // operator.
  auto total = [&](std::int64_t ledger::LedgerTotals::*field) {
    return p.totals ? J((*p.totals).*field) : J(nullptr);
  };
  return J{{"account", account_json(p.account)},
           {"from", p.from},
           {"to", p.to},
           {"opening", p.opening},
           {"lines", each<J>(p.lines, row)},
           {"debit", total(&ledger::LedgerTotals::debit)},
           {"credit", total(&ledger::LedgerTotals::credit)},
           {"closing", total(&ledger::LedgerTotals::closing)},
           {"next", p.next ? J(ledger_key_text(*p.next)) : J(nullptr)}};
}

// Dots can separate the parts because the date uses hyphens. The ids must be non-negative and at
// most 18 digits long, or parse_ledger_key will not read the text back.
std::string ledger_key_text(const ledger::LedgerKey& k) {
  return k.date + "." + std::to_string(k.entry_id) + "." + std::to_string(k.line_id);
}

// Splits the text at its first two dots and checks each part by itself. The first part that fails
// ends in nullopt, so the caller has one test to make.
std::optional<ledger::LedgerKey> parse_ledger_key(std::string_view text) {
  auto number = [](std::string_view t) -> std::optional<std::int64_t> {
    std::int64_t v = 0;
    // Eighteen digits reach at most 999999999999999999, well below the int64 limit of about
    // 9.2e18, so the sum in the loop cannot overflow. Testing the length first is what makes that
    // hold.
    if (t.empty() || t.size() > 18) return std::nullopt;
    for (char ch : t) {
      // Digits only: a sign, a space or a third dot left in the last part ends here. Leading zeros
      // pass, so "007" reads as 7.
      if (ch < '0' || ch > '9') return std::nullopt;
      v = v * 10 + (ch - '0');
    }
    return v;
  };
  const auto a = text.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  const auto b = text.find('.', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(0, a);
  // The length test refuses short dates such as 2026-3-2, and parse_ymd refuses days that do not
  // exist, such as 2026-02-30.
  if (date.size() != 10 || !time::parse_ymd(date)) return std::nullopt;
  // For "2026-03-02.9.31", a is 10 and b is 12: the middle is the one character at 11, "9", and
  // the rest from 13 is "31". Two dots side by side leave an empty middle, which number refuses.
  auto entry = number(text.substr(a + 1, b - a - 1));
  auto line = number(text.substr(b + 1));
  if (!entry || !line) return std::nullopt;
  // The date is copied into a string, so the key does not depend on the text behind the view.
  return ledger::LedgerKey{std::string(date), *entry, *line};
}

J cash_flow_json(const ledger::CashFlowStatement& c) {
  // A section without lines is kept, with [] and its total, so the client finds the same sections
  // whether or not money moved.
  auto section = [](const ledger::CashFlowSection& s) {
    return J{{"key", s.key},
             {"lines", each<J>(s.lines,
                               [](const ledger::CashFlowLine& l) {
                                 return J{{"label", l.label}, {"amount", l.amount}};
                               })},
             {"total", s.total}};
  };
  return J{{"from", c.from},
           {"to", c.to},
           {"opening", c.opening},
           {"sections", each<J>(c.sections, section)},
           {"net_change", c.net_change},
           {"closing", c.closing}};
}

J accounting_settings_json(const ledger::AccountingSettings& s) { return settings<J>(s); }

json accounting_settings_answer_json(const ledger::AccountingSettings& s,
                                     std::chrono::year_month_day today) {
  // A stored month outside 1 to 12 counts as January here, so 0 or 13 gives 1. The range is tested
  // before the cast because a negative number would turn into a huge unsigned one.
  const unsigned start =
      s.fiscal_start_month >= 1 && s.fiscal_start_month <= 12
          ? static_cast<unsigned>(s.fiscal_start_month)
          : 1U;
  // this_year is the calendar year of today, not the fiscal one. With a July start and today
  // 2026-03-05, fiscal_year_start is 2025-07-01 while this_year is 2026.
  return json{{"fiscal_year_start", time::format_date(ledger::fiscal_year_start(today, start))},
              {"settings", settings<json>(s)},
              {"this_year", static_cast<int>(today.year())}};
}

J cost_center_json(const cost_centers::CostCenter& c) {
  return J{{"id", c.id}, {"name", c.name}, {"active", c.active}, {"is_default", c.is_default}};
}

J cost_centers_json(const std::vector<cost_centers::CostCenter>& cs) {
  return each<J>(cs, cost_center_json);
}

J center_report_json(const cost_centers::CenterReport& r) {
  auto item = [](const cost_centers::CenterReportItem& i) {
    return J{{"kind", cost_centers::report_item_key(i.kind)},
             {"label", i.label},
             {"amount", i.amount}};
  };
  // Captures by reference because it uses the item form above; each row repeats the whole centre,
  // so a client needs no second lookup.
  auto row = [&](const cost_centers::CenterReportRow& w) {
    return J{{"center", cost_center_json(w.center)},
             {"items", each<J>(w.items, item)},
             {"total", w.total}};
  };
  return J{{"from", r.from}, {"to", r.to}, {"rows", each<J>(r.rows, row)}, {"total", r.total}};
}

// An absent disposal_proceeds is null, which differs from proceeds of 0. The disposal note is a
// plain string and is empty, not null, when there is none.
J fixed_asset_json(const fixed_assets::FixedAsset& a) {
  return J{{"id", a.id},
           {"name", a.name},
           {"category", a.category},
           {"purchase_date", a.purchase_date},
           {"cost", a.cost},
           {"salvage", a.salvage},
           {"life_months", a.life_months},
           {"source", a.source},
           {"cost_center_id", opt<J>(a.cost_center_id)},
           {"note", a.note},
           {"disposed_on", opt<J>(a.disposed_on)},
           {"disposal_proceeds", opt<J>(a.disposal_proceeds)},
           {"disposal_note", a.disposal_note},
           {"depreciated", a.depreciated},
           {"book_value", a.book_value},
           {"monthly", a.monthly},
           {"status", fixed_assets::asset_status_key(a.status)}};
}

J fixed_asset_list_json(const fixed_assets::AssetList& l) {
  return J{{"items", each<J>(l.items, fixed_asset_json)},
           {"cost", l.cost},
           {"depreciated", l.depreciated},
           {"book_value", l.book_value}};
}

// The schedule stays beside the asset, not inside it, so the asset has the same form here as in
// the list.
J fixed_asset_detail_json(const fixed_assets::AssetDetail& d) {
  auto row = [](const fixed_assets::ScheduleRow& r) {
    return J{{"month_end", r.month_end},
             {"amount", r.amount},
             {"accumulated", r.accumulated},
             {"book_value", r.book_value},
             {"posted", r.posted}};
  };
  return J{{"asset", fixed_asset_json(d.asset)}, {"schedule", each<J>(d.schedule, row)}};
}

J tax_setup_json(const tax::TaxSetup& s) {
  // null and 0 say different things here: a category without a rate of its own gives null, and one
  // with a rate of zero gives 0.
  auto category = [](const tax::CategoryTaxRate& c) {
    return J{{"id", c.id}, {"name", c.name}, {"rate_bps", opt<J>(c.rate_bps)}};
  };
  return J{{"enabled", s.enabled},
           {"registration_number", s.registration_number},
           {"default_rate_bps", s.default_rate_bps},
           {"categories", each<J>(s.categories, category)}};
}

J tax_estimate_json(const tax::TaxEstimate& e) {
  // Unlike in the setup form, the rate here is a plain number: an estimate row always carries the
  // rate it holds.
  auto row = [](const tax::TaxEstimateRow& r) {
    return J{{"category", r.category},
             {"net_sales", r.net_sales},
             {"rate_bps", r.rate_bps},
             {"tax", r.tax}};
  };
  return J{{"from", e.from},
           {"to", e.to},
           {"rows", each<J>(e.rows, row)},
           {"net_sales", e.net_sales},
           {"tax", e.tax}};
}

}  // namespace tarvo::api::routes
