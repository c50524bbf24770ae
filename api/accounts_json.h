// api/accounts_json.h
//
// The JSON forms of the customers and suppliers routes: customer pages and
// cards, payment receipts, statements, the overdue list, suppliers with
// their payments and statements, and opening balances.
//
// A function named after its record writes the direct form, keys in the
// record's declared order (ordered_json); `serialize_*` writes the assembled
// form, every object's keys in byte order (json). Every key is always
// written, an absent optional value as null. Pure; callers include
// <nlohmann/json.hpp>.
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/parties/customers.h"
#include "core/parties/opening.h"
#include "core/parties/suppliers.h"

namespace tarvo::api::routes {

// ---- Customers ----
nlohmann::ordered_json customer_page_json(const customers::CustomerPage& p);
// GET /api/customers/{id}: {aging, customer, open_invoices}, all in byte order.
nlohmann::json serialize_customer_card(const customers::Customer& c, const customers::Aging& a,
                                       const std::vector<customers::OpenDebt>& debts);
nlohmann::ordered_json aging_json(const customers::Aging& a);
nlohmann::ordered_json payment_receipt_json(const customers::PaymentReceipt& r);
nlohmann::ordered_json customer_statement_json(const customers::CustomerStatement& s);
nlohmann::ordered_json debtor_list_json(const customers::DebtorList& l);

// ---- Suppliers ----
nlohmann::ordered_json supplier_json(const suppliers::Supplier& s);
nlohmann::ordered_json suppliers_json(const std::vector<suppliers::Supplier>& list);
nlohmann::ordered_json supplier_payment_json(const suppliers::SupplierPayment& p);
nlohmann::ordered_json supplier_statement_json(const suppliers::SupplierStatement& s);

// ---- Opening balances ----
nlohmann::ordered_json opening_entry_json(const opening::OpeningEntry& e);
nlohmann::ordered_json opening_entries_json(const std::vector<opening::OpeningEntry>& list);
nlohmann::ordered_json batch_result_json(const opening::BatchResult& r);

}  // namespace tarvo::api::routes
