// api/shift_routes.h
//
// The routes of the drawer shifts (open, handover, close, history, signals,
// the owner's WhatsApp report), the sales settings and the approvals PIN,
// the printer and branding settings with the printer list, receipt printing
// and the drawer pulse, and the opening of outside links.
//
// Each route reads its inputs in the order session, path id, query, body,
// then runs all its domain calls in one hold of the database mutex, so the
// blind-close decision and the data it cuts are read at one moment. Printer
// jobs, the printer list and the link opener run after the mutex is given
// back. Under blind close (a cashier while blind_close is on) the answers
// drop the expected cash, the variance, the cash rounding and the summary
// and say so with "blind": true.
//
// The writers below give the records with their keys in declared order
// (for answers that are the record itself); a record placed inside an
// assembled answer comes out with its keys sorted.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "api/frame/routes.h"
#include "core/cash/shifts.h"
#include "core/sales/receipts.h"
#include "core/shop/settings.h"

namespace tarvo::api::shift_routes {

Router router();

nlohmann::ordered_json serialize_shift(const shifts::DrawerShift& s);
nlohmann::ordered_json serialize_day_summary(const shifts::DaySummary& s);
nlohmann::ordered_json serialize_drawer_count(const shifts::DrawerCount& c);
nlohmann::ordered_json serialize_drawer_status(const shifts::DrawerStatus& s);
nlohmann::ordered_json serialize_shift_event(const shifts::ShiftEvent& e);
nlohmann::ordered_json serialize_sales_settings(const settings::SalesSettings& s);
nlohmann::ordered_json serialize_printer_settings(const receipts::PrinterSettings& s);
nlohmann::ordered_json serialize_stamp_usage(const receipts::StampUsage& u);

// The shift a blind cashier may see: no expected cash, variance or rounding.
shifts::DrawerShift blind_form(shifts::DrawerShift s);

}  // namespace tarvo::api::shift_routes
