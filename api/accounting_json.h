// api/accounting_json.h
//
// The JSON forms of the accounting records: accounts, journal entries and
// the journal page, the statements (trial balance, income statement,
// balance sheet, account ledger, cash flow), the accounting settings, cost
// centres with their report, fixed assets with their schedule, and the
// sales-tax setup and estimate. Direct
// forms (`*_json`, ordered_json) keep the record's declared key order; the
// one assembled answer here, GET /api/accounting/settings, has every
// object's keys in byte order. Every key is always written, an absent
// optional value as null. Pure; callers include <nlohmann/json.hpp>.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/books/fixed_assets.h"
#include "core/books/ledger.h"
#include "core/books/tax.h"
#include "core/shop/cost_centers.h"

namespace tarvo::api::routes {

nlohmann::ordered_json account_json(const ledger::Account& a);
nlohmann::ordered_json accounts_json(const std::vector<ledger::Account>& as);
nlohmann::ordered_json journal_entry_json(const ledger::JournalEntry& e);
nlohmann::ordered_json journal_entry_detail_json(const ledger::JournalEntryDetail& d);
nlohmann::ordered_json journal_page_json(const ledger::JournalPage& p);
nlohmann::ordered_json trial_balance_json(const ledger::TrialBalance& t);
nlohmann::ordered_json income_statement_json(const ledger::IncomeStatement& s);
nlohmann::ordered_json balance_sheet_json(const ledger::BalanceSheet& b);
// A page of the account ledger: the period's debit, credit and closing on
// the first page (null on the others), and "next", the key to ask after
// (null on the last page).
nlohmann::ordered_json account_ledger_page_json(const ledger::AccountLedgerPage& p);
// A ledger line's key as the page gives it and the next request sends it
// back: "date.entry.line". Anything else reads as none.
std::string ledger_key_text(const ledger::LedgerKey& k);
std::optional<ledger::LedgerKey> parse_ledger_key(std::string_view text);
nlohmann::ordered_json cash_flow_json(const ledger::CashFlowStatement& c);
nlohmann::ordered_json accounting_settings_json(const ledger::AccountingSettings& s);
// GET /api/accounting/settings: {fiscal_year_start, settings, this_year},
// from today's Cairo date.
nlohmann::json accounting_settings_answer_json(const ledger::AccountingSettings& s,
                                               std::chrono::year_month_day today);

nlohmann::ordered_json cost_center_json(const cost_centers::CostCenter& c);
nlohmann::ordered_json cost_centers_json(const std::vector<cost_centers::CostCenter>& cs);
nlohmann::ordered_json center_report_json(const cost_centers::CenterReport& r);

nlohmann::ordered_json fixed_asset_json(const fixed_assets::FixedAsset& a);
nlohmann::ordered_json fixed_asset_list_json(const fixed_assets::AssetList& l);
nlohmann::ordered_json fixed_asset_detail_json(const fixed_assets::AssetDetail& d);

nlohmann::ordered_json tax_setup_json(const tax::TaxSetup& s);
nlohmann::ordered_json tax_estimate_json(const tax::TaxEstimate& e);

}  // namespace tarvo::api::routes
