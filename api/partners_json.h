// api/partners_json.h
//
// The JSON forms of the records about the shop's partners and the people it
// deals with: the treasury's partners, lines and net worth, expenses, customers and
// their dunning letters, quotations, purchase orders, and the values the import from
// another program reads out of customer and supplier sheets.
//
// A function named after its record (`partner_json`) writes the direct
// form, keys in the record's declared order (ordered_json); `serialize_*`
// writes the assembled form that sits inside an answer built as one generic
// value, every object's keys in byte order (json). Every key is always
// written, an absent optional value as null. Pure; callers include
// <nlohmann/json.hpp>.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cash/expenses.h"
#include "core/cash/treasury.h"
#include "core/legacy/values.h"
#include "core/parties/customers.h"
#include "core/parties/dunning.h"
#include "core/purchasing/purchase_orders.h"
#include "core/sales/quotes.h"

namespace tarvo::api::routes {

// ---- Treasury ----
nlohmann::ordered_json partner_json(const treasury::Partner& p);
nlohmann::json serialize_partner(const treasury::Partner& p);
nlohmann::ordered_json treasury_entry_json(const treasury::TreasuryLine& e);
nlohmann::json serialize_treasury_entry(const treasury::TreasuryLine& e);
nlohmann::json serialize_net_worth(const treasury::NetWorth& w);
// GET /api/treasury: {balance, entries, from, net_worth, partners, to}.
nlohmann::json treasury_answer_json(std::int64_t balance,
                                    const std::vector<treasury::TreasuryLine>& entries,
                                    std::chrono::year_month_day from,
                                    std::chrono::year_month_day to,
                                    const treasury::NetWorth& net_worth,
                                    const std::vector<treasury::Partner>& partners);

// ---- Expenses ----
nlohmann::ordered_json expense_json(const expenses::Expense& e);
// GET /api/expenses: {categories, items, total}.
nlohmann::json expenses_answer_json(std::span<const std::string_view> categories,
                                    const std::vector<expenses::Expense>& items,
                                    std::int64_t total);

// ---- Customers and dunning ----
nlohmann::ordered_json customer_json(const customers::Customer& c);
nlohmann::json serialize_customer(const customers::Customer& c);
nlohmann::ordered_json level_json(const dunning::Level& l);
nlohmann::ordered_json levels_json(const std::vector<dunning::Level>& levels);
nlohmann::ordered_json letter_json(const dunning::Letter& l);
nlohmann::ordered_json letters_json(const std::vector<dunning::Letter>& letters);
nlohmann::ordered_json letter_preview_json(const dunning::LetterPreview& p);
nlohmann::ordered_json sent_letter_json(const dunning::SentLetter& s);
// GET /api/dunning/due: {levels, rows}.
nlohmann::json due_answer_json(const std::vector<dunning::Level>& levels,
                               const std::vector<dunning::DueCustomer>& rows);

// ---- Quotations ----
nlohmann::ordered_json quote_json(const quotes::Quote& q);
nlohmann::ordered_json quotes_json(const std::vector<quotes::Quote>& qs);

// ---- Purchase orders ----
nlohmann::ordered_json purchase_order_json(const purchase_orders::PurchaseOrder& o);
nlohmann::ordered_json purchase_orders_json(const std::vector<purchase_orders::PurchaseOrder>& os);

// ---- Imported sheets ----
// A plain string, or null for no direction.
nlohmann::json balance_direction_json(std::optional<legacy::BalanceDirection> d);
nlohmann::ordered_json legacy_quantity_json(const legacy::LegacyQuantity& q);
nlohmann::json serialize_legacy_quantity(const legacy::LegacyQuantity& q);
// [[kind, text], ...].
nlohmann::json serialize_unreadable(const std::vector<legacy::UnreadableCell>& cells);

}  // namespace tarvo::api::routes
