/*
 * Answers the requests for drawer shifts, sales settings, the owner PIN, printing, branding and
 * outside links. A handler takes the session, then any body, query or id, then works through
 * c.read or c.run, and a failed step ends it with that step's error. What a shift answer shows
 * depends on can_see_expected_cash: without it the expected figures are blanked or left out. Slow
 * work, such as decoding a picture, sending a print job or the tasks after a close, stays outside
 * the database call.
 */
#include "api/shift_routes.h"

#include <limits>
#include <span>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "api/backup_routes.h"
#include "api/ledger_check.h"
#include "api/print_jobs.h"
#include "core/base/messaging.h"
#include "core/people/overrides.h"
#include "core/sales/escpos.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"

namespace tarvo::api::shift_routes {

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using permissions::Permission;

// The number of shifts read for the list, counted over the devices together and not for each
// device.
constexpr std::uint32_t kRecentShifts = 60;
// 5 MiB (5 × 1024 × 1024). It is applied in router() to the receipt picture's route alone.
constexpr std::size_t kReceiptImageLimit = 5'242'880;
constexpr std::string_view kLinkRefused = "اللينك ده مش مسموح يتفتح.";

// Keeps the key in the answer with null for a missing value, so the set of keys doesn't change
// with the data.
template <class T>
ojson or_null(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// ---- Inputs -----------------------------------------------------------------

const input::RecordDesc kOpenInput{
    "OpenInput",
    {input::field<&shifts::OpenInput::opening_float>("opening_float", input::defaulted)}};

// counted_cash is required, so a close without a count is refused at the body and can't pass as a
// count of zero. The handover below follows the same rule.
const input::RecordDesc kCloseInput{
    "CloseInput",
    {input::field<&shifts::CloseInput::counted_cash>("counted_cash", input::required),
     input::field<&shifts::CloseInput::note>("note", input::defaulted)}};

const input::RecordDesc kHandoverInput{
    "HandoverInput",
    {input::field<&shifts::HandoverInput::counted_cash>("counted_cash", input::required)}};

// An absent user reaches shift_events as an empty optional.
struct SignalsQuery {
  std::optional<std::string> user;
};
const input::RecordDesc kSignalsQuery{
    "ShiftSignalsQuery", {input::field<&SignalsQuery::user>("user", input::optional)}};

const input::EnumDesc kCashRounding{"CashRounding", {"none", "quarter", "half", "pound"}};

// The discount limit comes in as a percent, but serialize_sales_settings answers with
// cashier_max_discount_bps, so an answer can't be sent back unchanged as the next input. The first
// three fields must be present; the others may be left out.
const input::RecordDesc kSalesSettingsInput{
    "SalesSettingsInput",
    {input::field<&settings::SalesSettingsInput::cash_rounding>("cash_rounding", input::required,
                                                                kCashRounding),
     input::field<&settings::SalesSettingsInput::allow_negative_stock>("allow_negative_stock",
                                                                       input::required),
     input::field<&settings::SalesSettingsInput::cashier_max_discount_percent>(
         "cashier_max_discount_percent", input::required),
     input::field<&settings::SalesSettingsInput::blind_close>("blind_close", input::defaulted),
     input::field<&settings::SalesSettingsInput::drawer_handover>("drawer_handover",
                                                                  input::defaulted),
     input::field<&settings::SalesSettingsInput::default_credit_limit>("default_credit_limit",
                                                                       input::defaulted),
     input::field<&settings::SalesSettingsInput::owner_whatsapp>("owner_whatsapp",
                                                                 input::defaulted),
     input::field<&settings::SalesSettingsInput::show_profit_on_sale>("show_profit_on_sale",
                                                                      input::defaulted)}};

// The two fields aren't compared in this file. Both go on to the overrides functions as they came.
struct OwnerPinInput {
  std::string pin;
  std::string confirm;
};
const input::RecordDesc kOwnerPinInput{
    "OwnerPinInput",
    {input::field<&OwnerPinInput::pin>("pin", input::required),
     input::field<&OwnerPinInput::confirm>("confirm", input::required)}};

const input::EnumDesc kPrinterKind{"PrinterKind", {"none", "system", "network", "driver"}};
const input::EnumDesc kPaper{"Paper", {"roll", "a4", "a5"}};
const input::EnumDesc kPrintArea{"PrintArea", {"full", "half", "quarter"}};

// PrinterSettings as sent; paper_mm is checked to fit 32 bits unsigned.
struct PrinterInput {
  receipts::PrinterKind kind = receipts::PrinterKind::None;
  std::string system_name;
  std::string network_address;
  // Wider than the u32 it ends up in, and signed, so that values such as -1 or 4294967296 arrive
  // unchanged and put_printer can refuse them.
  std::int64_t paper_mm = 0;
  bool auto_print = false;
  bool cut = false;
  bool open_drawer_on_cash = false;
  receipts::Paper paper = receipts::Paper::Roll;
  receipts::PrintArea area = receipts::PrintArea::Full;
};
// paper and area may be left out of the body; a body that lacks one of the other fields is
// refused.
const input::RecordDesc kPrinterInput{
    "PrinterSettings",
    {input::field<&PrinterInput::kind>("kind", input::required, kPrinterKind),
     input::field<&PrinterInput::system_name>("system_name", input::required),
     input::field<&PrinterInput::network_address>("network_address", input::required),
     input::field<&PrinterInput::paper_mm>("paper_mm", input::required),
     input::field<&PrinterInput::auto_print>("auto_print", input::required),
     input::field<&PrinterInput::cut>("cut", input::required),
     input::field<&PrinterInput::open_drawer_on_cash>("open_drawer_on_cash", input::required),
     input::field<&PrinterInput::paper>("paper", input::defaulted, kPaper),
     input::field<&PrinterInput::area>("area", input::defaulted, kPrintArea)}};

struct StampUsageInput {
  bool on_statements = false;
};
const input::RecordDesc kStampUsage{
    "StampUsage",
    {input::field<&StampUsageInput::on_statements>("on_statements", input::required)}};

struct LogoInput {
  std::optional<std::string> logo;
};
const input::RecordDesc kLogoInput{"LogoInput",
                                   {input::field<&LogoInput::logo>("logo", input::optional)}};
struct StampInput {
  std::optional<std::string> stamp;
};
const input::RecordDesc kStampInput{"StampInput",
                                    {input::field<&StampInput::stamp>("stamp", input::optional)}};

// A missing PIN isn't a body error. overrides::authorize gets an empty optional and decides
// whether this user needs one.
struct PinInput {
  std::optional<std::string> pin;
};
const input::RecordDesc kPin{"Pin", {input::field<&PinInput::pin>("pin", input::defaulted)}};

struct UrlInput {
  std::string url;
};
const input::RecordDesc kUrlInput{"UrlInput",
                                  {input::field<&UrlInput::url>("url", input::required)}};

// The caller's half of the drawer decision; the other half is the printer's open_drawer_on_cash.
struct PrintQuery {
  bool open_drawer = false;
};
const input::RecordDesc kPrintQuery{
    "PrintReceiptQuery", {input::field<&PrintQuery::open_drawer>("open_drawer", input::defaulted)}};

// ---- Answers ------------------------------------------------------------------

// {"blind", "shift", "summary"}, assembled: nested keys come out sorted.
Reply shift_answer(const std::optional<shifts::DrawerShift>& shift,
                   const std::optional<shifts::DaySummary>& summary, bool blind) {
  json out = json::object();
  // The three keys are set in each case, with null for a part that is missing. A blind answer
  // therefore differs from a full one in its values and not in its shape.
  out["blind"] = blind;
  out["shift"] = shift ? json(serialize_shift(*shift)) : json(nullptr);
  out["summary"] = summary ? json(serialize_day_summary(*summary)) : json(nullptr);
  return json_reply(out);
}

Reply ok_reply() { return json_reply(json{{"ok", true}}); }

// The day's sales change what the planner should know; gathered after the
// answer, never inside the close.
void spawn_statistics_refresh(const AppState& state) {
  // Without a database there is nothing to refresh. The task below gets its own copy of the state,
  // because it can still be running when the request that started it is over.
  if (!state.db) return;
  // Counted with the day close's backup: the program's close waits for it.
  backup_routes::spawn_day_close_task([copy = state] {
    // Static, so the name outlives the holder whatever the holder keeps of it.
    static const std::string kName = "the day close's statistics";
    db::Holder holder(kName);
    // A table a hold beside the tills, nothing read from the disk under
    // the mutex.
    if (auto left = db::refresh_statistics(copy.db->mutex, copy.db->conn, copy.db->path); !left)
      spdlog::warn("planner statistics: {}", tarvo::error::diagnostic(left.error()));
  });
}

// ---- Shifts -----------------------------------------------------------------

Reply list_shifts(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto list, c.read([&](Db& db) -> Result<std::vector<shifts::DrawerShift>> {
    // Asked in the same read as the rows, so the answer is blanked by the right that held when
    // they were read.
    TRY(bool see, shifts::can_see_expected_cash(db, user));
    TRY(auto rows, shifts::recent_shifts(db, kRecentShifts));
    if (see) return rows;
    // The filter works on the rows already read, so a blind cashier may
    // get fewer than 60.
    std::vector<shifts::DrawerShift> own;
    // If 20 of the 60 rows belong to this device, the answer has 20, even when the device has
    // older shifts. What is kept also goes through blind_form.
    for (auto& s : rows)
      if (s.device == user.device) own.push_back(blind_form(std::move(s)));
    return own;
  }));
  ojson out = ojson::array();
  for (const auto& s : list) out.push_back(serialize_shift(s));
  return json_reply(out);
}

// Carries the result out of the database call to shift_answer. When blind is true, summary stays
// empty and a shift that is present has already been through blind_form, so shift_answer can write
// what it gets without asking about rights again.
struct ShiftView {
  std::optional<shifts::DrawerShift> shift;
  std::optional<shifts::DaySummary> summary;
  bool blind = false;
};

Reply current_shift(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto v, c.read([&](Db& db) -> Result<ShiftView> {
    ShiftView v;
    TRY(bool see, shifts::can_see_expected_cash(db, user));
    v.blind = !see;
    TRY(v.shift, shifts::open_shift_of_device(db, user.device));
    // No open shift is a normal answer and not an error: shift and summary are null, and blind
    // still tells what the user may see.
    if (!v.shift) return v;
    if (see) {
      // The summary contains the expected cash and the figures it is made of, so a blind user gets
      // no summary at all and not a trimmed one.
      TRY(v.summary, shifts::compute_day_summary(db, v.shift->id));
    } else {
      v.shift = blind_form(std::move(*v.shift));
    }
    return v;
  }));
  return shift_answer(v.shift, v.summary, v.blind);
}

// There is no blind form here, as the status carries no amounts: it says who holds the drawer and
// whether it must be received.
Reply drawer(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto st, c.read([&](Db& db) { return shifts::drawer_status(db, user); }));
  return json_reply(serialize_drawer_status(st));
}

Reply open_shift(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<shifts::OpenInput>(kOpenInput));
  TAKE(auto s, c.run([&](Db& db) { return shifts::open_shift(db, user, in); }));
  return json_reply(serialize_shift(s));
}

// Closes the shift in one run and then starts three background tasks. TAKE returns on an error, so
// a refused close starts none of them.
Reply close_shift(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<shifts::CloseInput>(kCloseInput));
  TAKE(auto v, c.run([&](Db& db) -> Result<ShiftView> {
    // Asked before anything changes, in the same hold as the close.
    TRY(bool see, shifts::can_see_expected_cash(db, user));
    TRY(auto closed, shifts::close_shift(db, user, in));
    ShiftView v;
    v.blind = !see;
    if (see) {
      // Both parts are moved out of closed, which isn't used again after this branch.
      v.shift = std::move(closed.shift);
      v.summary = std::move(closed.summary);
    } else {
      // The blind cashier still sees counted_cash, the amount just entered, but not the figure it
      // was compared with.
      v.shift = blind_form(std::move(closed.shift));
    }
    return v;
  }));
  // Started before the answer is written; the answer does not wait for it.
  backup_routes::spawn_day_close_backup(c.state);
  // All three tasks start after the run has returned, so they come after the close and aren't part
  // of it.
  spawn_statistics_refresh(c.state);
  ledger_check::spawn_check(c.state);
  return shift_answer(v.shift, v.summary, v.blind);
}

// Records the handover and answers with as much of the count as the user may see. Holding the
// right gives the full count; otherwise the answer has the counted cash and the holder's name.
Reply handover(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<shifts::HandoverInput>(kHandoverInput));
  // Pairs the count with the right that was read in the same run, so both leave the lambda
  // together.
  struct Done {
    shifts::DrawerCount count;
    bool see = false;
  };
  TAKE(auto d, c.run([&](Db& db) -> Result<Done> {
    Done d;
    // Asked first: a failed read must not leave a recorded handover behind
    // an error answer, whose retry the drawer would then refuse.
    TRY(d.see, shifts::can_see_expected_cash(db, user));
    TRY(d.count, shifts::handover_drawer(db, user, in));
    return d;
  }));
  json out = json::object();
  out["blind"] = !d.see;
  if (d.see) {
    out["count"] = json(serialize_drawer_count(d.count));
  } else {
    // Written by hand because blind_form works on shifts. A DrawerCount's expected_cash and
    // variance aren't optional, so they can't be reset to null and are left out.
    out["count"] = json{{"counted_cash", d.count.counted_cash},
                        {"holder_name", d.count.holder_name}};
  }
  return json_reply(out);
}

// Takes a shift by its id, open to any signed-in user. One who may not see the expected cash isn't
// refused but gets the blanked shift with a null summary.
Reply shift_report(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto v, c.read([&](Db& db) -> Result<ShiftView> {
    TRY(bool see, shifts::can_see_expected_cash(db, user));
    TRY(auto got, shifts::shift_summary(db, id));
    // Filled from got only after both reads have succeeded, so an error never carries half a view.
    ShiftView v;
    v.blind = !see;
    if (see) {
      v.shift = std::move(got.shift);
      v.summary = std::move(got.summary);
    } else {
      v.shift = blind_form(std::move(got.shift));
    }
    return v;
  }));
  return shift_answer(v.shift, v.summary, v.blind);
}

Reply shift_signals(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto q, c.query<SignalsQuery>(kSignalsQuery));
  TAKE(auto events, c.read([&](Db& db) -> Result<std::vector<shifts::ShiftEvent>> {
    // Here the right is a gate and not a filter: without ViewAuditLog the answer is an error, and
    // no events are read.
    TRY(permissions::require(db, user, Permission::ViewAuditLog));
    return shifts::shift_events(db, id, q.user);
  }));
  ojson out = ojson::array();
  for (const auto& e : events) out.push_back(serialize_shift_event(e));
  return json_reply(out);
}

// Returns the link and opens nothing. Opening a link on this computer is a request of its own,
// handled by open_url.
Reply shift_whatsapp(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto link, c.run([&](Db& db) { return shifts::shift_report_text(db, user, id); }));
  return json_reply(routes::serialize_link(link));
}

// ---- Sales settings and the approvals PIN --------------------------------------

Reply get_sales_settings(Ctx& c) {
  // A session is enough to read these settings. TAKE without a variable checks it and drops the
  // user, who isn't needed further on.
  TAKE(c.session());
  TAKE(auto s, c.read([](Db& db) { return settings::load_sales_settings(db); }));
  return json_reply(serialize_sales_settings(s));
}

// Answers with what the save returned and not with the body, so the caller sees the settings in
// their stored form.
Reply put_sales_settings(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<settings::SalesSettingsInput>(kSalesSettingsInput));
  TAKE(auto s, c.run([&](Db& db) { return settings::save_sales_settings(db, user, in); }));
  return json_reply(serialize_sales_settings(s));
}

// Tells whether a PIN is set and nothing more; the PIN is never part of an answer.
Reply get_owner_pin(Ctx& c) {
  TAKE(c.session());
  TAKE(bool set, c.read([](Db& db) { return overrides::owner_has_pin(db); }));
  return json_reply(json{{"set", set}});
}

Reply put_owner_pin(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<OwnerPinInput>(kOwnerPinInput));
  // prepared is kept under a name so that it lives through the run below; as a bare call its
  // result would be destroyed at once. Both calls must get the same user, PIN and confirmation, as
  // the first one prepares what the second one sets.
  const auto prepared =
      c.prepare_secrets([&](Db& db) { overrides::prepare_set_owner_pin(db, user, in.pin, in.confirm); });
  TAKE(c.run([&](Db& db) { return overrides::set_owner_pin(db, user, in.pin, in.confirm); }));
  return ok_reply();
}

// ---- Printing -------------------------------------------------------------------

struct Job {
  // All that printing needs, the printer and its bytes, so once a job is built the database isn't
  // asked again for it.
  receipts::PrinterSettings target;
  std::vector<std::uint8_t> bytes;
};

// The shared last step of print_receipt and print_drawer. It is called after their database work
// is over, and a failed print becomes the reply.
Reply send_job(Ctx& c, Job job) {
  auto sent = sales_routes::run_print_job(c.state, job.target, std::move(job.bytes));
  if (!sent) return Reply(sent.error());
  return ok_reply();
}

// Prints a picture that comes as the raw body and not as JSON. The order is printer, decode, job,
// send, because the decode needs the paper width from the printer's settings.
Reply print_receipt(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<PrintQuery>(kPrintQuery));
  const std::string& body = c.body_text();
  // A view into the body's own bytes and not a copy, so body must stay as it is until the decode
  // is done.
  std::span<const std::uint8_t> png(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  // The printer is read on a reader and the picture decoded after: no
  // till's write waits for the decode on the shared connection's mutex.
  TAKE(auto target, c.read([&](Db& db) { return receipts::printer_for_device(db, user.device); }));
  Job job{std::move(target), {}};
  // The largest width allowed for the picture comes from this printer's paper, so the same picture
  // can decode differently on two devices.
  auto bitmap = escpos::decode_receipt_image(png, escpos::max_width_for_paper(job.target.paper_mm),
                                             escpos::kThreshold);
  if (!bitmap) return Reply(error::from_core(bitmap.error()));
  // The drawer opens when the printer's setting and the request both ask for it. With either one
  // false the receipt prints and the drawer stays shut.
  job.bytes = escpos::receipt_job(*bitmap, job.target.cut, job.target.open_drawer_on_cash && q.open_drawer);
  return send_job(c, std::move(job));
}

// Opens the drawer without a sale: approval, audit entry, printer lookup, then the pulse. A
// refused approval returns before the entry is written, and a failed entry returns before the
// drawer opens.
Reply print_drawer(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<PinInput>(kPin));
  // pin looks into the string held by in, so in has to live as long as pin is used. Without a PIN
  // in the body it stays empty.
  std::optional<std::string_view> pin;
  if (in.pin) pin = *in.pin;
  // Done before the run and kept under a name, so that what precheck_pin returns is still there
  // when authorize asks about the PIN.
  const auto checked = c.precheck_pin(pin);
  TAKE(auto target, c.run([&](Db& db) -> Result<receipts::PrinterSettings> {
    TRY(auto approval, overrides::authorize(db, user, Permission::OpenDrawerWithoutSale, false, pin,
                                            "فتح الدرج من غير بيع"));
    // Recorded before the pulse: a pulse that then fails leaves the entry.
    TRY(audit::record(db, user, "drawer.opened", "drawer", "",
                      overrides::with_approval(approval, json::object())));
    return receipts::printer_for_device(db, user.device);
  }));
  // Sent after the run has returned, so a printer that answers slowly doesn't keep the database
  // waiting.
  return send_job(c, Job{std::move(target), escpos::drawer_kick_bytes()});
}

// Answers with the printer chosen for the caller's device, the same lookup that print_receipt and
// print_drawer use. get_printer reads the settings without regard to a device.
Reply print_target(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto t, c.read([&](Db& db) { return receipts::printer_for_device(db, user.device); }));
  return json_reply(serialize_printer_settings(t));
}

// ---- Printer and branding settings ----------------------------------------------

Reply get_printer(Ctx& c) {
  TAKE(c.session());
  // Groups the two reads so they can leave one c.read together. If either fails, the whole answer
  // is the error.
  struct Loaded {
    receipts::PrinterSettings printer;
    std::optional<std::string> logo;
  };
  TAKE(auto g, c.read([](Db& db) -> Result<Loaded> {
    Loaded g;
    TRY(g.printer, receipts::load_printer_settings(db));
    TRY(g.logo, receipts::receipt_logo(db));
    return g;
  }));
  json out = json::object();
  out["logo"] = g.logo ? json(*g.logo) : json(nullptr);
  out["printer"] = json(serialize_printer_settings(g.printer));
  return json_reply(out);
}

Reply put_printer(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<PrinterInput>(kPrinterInput));
  // Guards the cast to 32 bits further down. 80 passes, while -1 would turn into 4294967295 and
  // 4294967296 into 0.
  if (in.paper_mm < 0 || in.paper_mm > std::numeric_limits<std::uint32_t>::max()) {
    // Shaped like an error from reading the body, with status 422, so a bad width looks to the
    // caller like any other field of the wrong type.
    return Reply(input::Rejection{
        422, fmt::format("Failed to deserialize the JSON body into the target type: paper_mm: "
                         "invalid value: integer `{}`, expected u32",
                         in.paper_mm)});
  }
  receipts::PrinterSettings s;
  s.kind = in.kind;
  s.system_name = std::move(in.system_name);
  s.network_address = std::move(in.network_address);
  s.paper_mm = static_cast<std::uint32_t>(in.paper_mm);
  s.auto_print = in.auto_print;
  s.cut = in.cut;
  s.open_drawer_on_cash = in.open_drawer_on_cash;
  s.paper = in.paper;
  s.area = in.area;
  // s was filled before the run, so the lambda does nothing but save. The answer shows what core
  // returned as saved.
  TAKE(auto saved, c.run([&](Db& db) { return receipts::save_printer_settings(db, user, s); }));
  return json_reply(serialize_printer_settings(saved));
}

Reply list_printers(Ctx& c) {
  TAKE(c.session());
  // Two kinds of failure are kept apart: an exception becomes an internal error, while an error
  // value is logged and gives an empty list.
  std::expected<std::vector<std::string>, Failure> names;
  try {
    names = c.state.printers->list_printers();
  } catch (...) {
    return Reply(error::internal());
  }
  // Made an array from the start, so that no printers gives [] and not null.
  json list = json::array();
  if (names) {
    for (const auto& n : *names) list.push_back(n);
  } else {
    // No printer system to ask is an empty list, never an error.
    spdlog::warn("listing printers failed: error={}", names.error());
  }
  return json_reply(json{{"printers", std::move(list)}});
}

Reply get_branding(Ctx& c) {
  TAKE(c.session());
  struct Loaded {
    std::optional<std::string> logo;
    std::optional<std::string> stamp;
    // A placeholder until the read below fills it. If that read fails, TAKE returns the error and
    // this value is never sent.
    bool on_statements = true;
  };
  TAKE(auto g, c.read([](Db& db) -> Result<Loaded> {
    Loaded g;
    TRY(g.logo, receipts::receipt_logo(db));
    TRY(g.stamp, receipts::shop_stamp(db));
    TRY(g.on_statements, receipts::stamp_on_statements(db));
    return g;
  }));
  json out = json::object();
  // A shop without a logo gets null here, and the same goes for the stamp, so the keys are present
  // either way.
  out["logo"] = g.logo ? json(*g.logo) : json(nullptr);
  out["stamp"] = g.stamp ? json(*g.stamp) : json(nullptr);
  out["usage"] = json(serialize_stamp_usage(receipts::StampUsage{g.on_statements}));
  return json_reply(out);
}

Reply put_logo(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<LogoInput>(kLogoInput));
  // The right first, then the picture's decode, off the mutex.
  TAKE(c.read([&](Db& db) { return permissions::require(db, user, permissions::Permission::ManageSettings); }));
  // Runs between the two database calls. The run below gets the result by pointer, so checked has
  // to outlive it.
  const auto checked = receipts::check_logo(in.logo);
  // The user is passed again, because the right was checked in an earlier and separate call.
  TAKE(c.run([&](Db& db) { return receipts::set_receipt_logo(db, user, in.logo, &checked); }));
  return ok_reply();
}

// Follows the order of put_logo: a user without the right is turned away before the picture is
// looked at.
Reply put_stamp(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<StampInput>(kStampInput));
  TAKE(c.read([&](Db& db) { return permissions::require(db, user, permissions::Permission::ManageSettings); }));
  const auto checked = receipts::check_stamp(in.stamp);
  TAKE(c.run([&](Db& db) { return receipts::set_stamp(db, user, in.stamp, &checked); }));
  return ok_reply();
}

// There is no picture to check here, so a single run is enough and no separate read for the right
// comes first.
Reply put_stamp_usage(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<StampUsageInput>(kStampUsage));
  TAKE(auto u, c.run([&](Db& db) { return receipts::set_stamp_usage(db, user, in.on_statements); }));
  return json_reply(serialize_stamp_usage(u));
}

// ---- Outside links ----------------------------------------------------------------

bool link_allowed(std::string_view url) {
  // The prefix has to match from the first character and in the same case. A link with a space
  // before it is refused, and so is an empty one.
  if (!url.starts_with(messaging::kLinkPrefix)) return false;
  // One argument to the opener all the same: a control character could
  // still split a handler's own command line.
  for (unsigned char ch : url)
    if (ch < 0x20 || ch == 0x7F) return false;
  // Reading the bytes as unsigned char matters for text beyond ASCII. As signed values, bytes from
  // 0x80 up would be negative, fall under 0x20 and be refused.
  return true;
}

// Goes from the link to the device to the opener. A link that isn't allowed is refused on any
// device, before the database or the desktop is asked.
Reply open_url(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<UrlInput>(kUrlInput));
  if (!link_allowed(in.url)) {
    return Reply(error::from_core(tarvo::error::validation_field("url", std::string(kLinkRefused))));
  }
  // On a paired device the link would open on the main computer's screen:
  // the page opens it itself on the 501.
  TAKE(bool paired, c.run([&](Db& db) { return routes::device_registered(db, user.device); }));
  // The same 501 is sent when this computer has no opener, so the page has one case to handle for
  // both.
  if (paired) return Reply(error::not_implemented());
  // As in list_printers, an exception and an error value mean different things: the first gives an
  // internal error, the second says the link couldn't be opened here and gives the 501.
  std::expected<void, Failure> opened;
  try {
    opened = c.state.desktop->open_url(in.url);
  } catch (...) {
    return Reply(error::internal());
  }
  if (!opened) {
    spdlog::info("native opener unavailable: error={}", opened.error());
    return Reply(error::not_implemented());
  }
  return ok_reply();
}

}  // namespace

// ---- Writers --------------------------------------------------------------------

shifts::DrawerShift blind_form(shifts::DrawerShift s) {
  // These three would let the user work out what the drawer should hold. The opening float and the
  // counted cash stay. s is the function's own copy, so a caller's shift changes only if it was
  // moved in.
  s.expected_cash.reset();
  s.variance.reset();
  s.cash_rounding.reset();
  return s;
}

// A null in expected_cash or variance can mean that there is no figure or that blind_form removed
// it. Where the answer comes from shift_answer, its blind flag tells which.
ojson serialize_shift(const shifts::DrawerShift& s) {
  return ojson{{"id", s.id},
               {"device", s.device},
               {"opened_at", s.opened_at},
               {"opened_by", s.opened_by},
               {"opening_float", s.opening_float},
               {"closed_at", or_null(s.closed_at)},
               {"closed_by", or_null(s.closed_by)},
               {"expected_cash", or_null(s.expected_cash)},
               {"counted_cash", or_null(s.counted_cash)},
               {"variance", or_null(s.variance)},
               {"cash_rounding", or_null(s.cash_rounding)},
               {"note", s.note}};
}

// Writes expected_cash and variance as they are, so a caller must check the right first, as
// handover does.
ojson serialize_drawer_count(const shifts::DrawerCount& c) {
  return ojson{{"id", c.id},
               {"kind", c.kind},
               {"at", c.at},
               {"holder_id", or_null(c.holder_id)},
               {"holder_name", c.holder_name},
               {"counted_by_name", c.counted_by_name},
               {"expected_cash", c.expected_cash},
               {"counted_cash", c.counted_cash},
               {"variance", c.variance}};
}

// Contains the cost, the profit and the expected cash and leaves nothing out, so the handlers
// above call for it only when the user may see those figures. The three lists are built first as
// arrays, which makes an empty one [] and not null.
ojson serialize_day_summary(const shifts::DaySummary& s) {
  ojson methods = ojson::array();
  for (const auto& m : s.by_method)
    methods.push_back(ojson{{"method", m.method}, {"received", m.received}, {"refunded", m.refunded}});
  ojson cashiers = ojson::array();
  for (const auto& k : s.by_cashier)
    cashiers.push_back(ojson{{"user_id", or_null(k.user_id)},
                             {"user_name", k.user_name},
                             {"sales_count", k.sales_count},
                             {"sales_total", k.sales_total},
                             {"cancelled_count", k.cancelled_count},
                             {"cancelled_total", k.cancelled_total},
                             {"removed_lines", k.removed_lines},
                             {"removed_qty", k.removed_qty},
                             {"removed_value", k.removed_value},
                             {"drawer_variance", or_null(k.drawer_variance)}});
  ojson counts = ojson::array();
  for (const auto& c : s.drawer_counts) counts.push_back(serialize_drawer_count(c));
  return ojson{{"sales_count", s.sales_count},
               {"sales_total", s.sales_total},
               {"discount_total", s.discount_total},
               {"returns_count", s.returns_count},
               {"returns_total", s.returns_total},
               {"net_sales", s.net_sales},
               {"cost_total", s.cost_total},
               {"gross_profit", s.gross_profit},
               {"cancelled_count", s.cancelled_count},
               {"held_count", s.held_count},
               {"by_method", std::move(methods)},
               {"opening_float", s.opening_float},
               {"cash_received", s.cash_received},
               {"cash_refunded", s.cash_refunded},
               {"cash_rounding", s.cash_rounding},
               {"credit_sales", s.credit_sales},
               {"customer_payments", s.customer_payments},
               {"customer_cash", s.customer_cash},
               {"supplier_cash", s.supplier_cash},
               {"drawer_expenses", s.drawer_expenses},
               {"deposits_cash", s.deposits_cash},
               {"drawer_advances", s.drawer_advances},
               {"drawer_salaries", s.drawer_salaries},
               {"drawer_vouchers", s.drawer_vouchers},
               {"edit_cash", s.edit_cash},
               {"exchange_cash", s.exchange_cash},
               {"expected_cash", s.expected_cash},
               {"by_cashier", std::move(cashiers)},
               {"drawer_counts", std::move(counts)}};
}

// Without a holder, holder_id and holder_name are null and the keys stay.
ojson serialize_drawer_status(const shifts::DrawerStatus& s) {
  return ojson{{"handover_on", s.handover_on},
               {"shift_open", s.shift_open},
               {"holder_id", or_null(s.holder_id)},
               {"holder_name", or_null(s.holder_name)},
               {"mine", s.mine},
               {"must_receive", s.must_receive}};
}

ojson serialize_shift_event(const shifts::ShiftEvent& e) {
  return ojson{{"kind", e.kind},
               {"at", e.at},
               {"user_name", e.user_name},
               {"invoice_id", e.invoice_id},
               {"invoice_number", e.invoice_number},
               {"detail", e.detail},
               {"qty", e.qty},
               {"value", e.value},
               {"approved_by", e.approved_by}};
}

ojson serialize_sales_settings(const settings::SalesSettings& s) {
  return ojson{{"cash_rounding", settings::cash_rounding_key(s.cash_rounding)},
               {"allow_negative_stock", s.allow_negative_stock},
               {"cashier_max_discount_bps", s.cashier_max_discount_bps},
               {"blind_close", s.blind_close},
               {"drawer_handover", s.drawer_handover},
               {"default_credit_limit", or_null(s.default_credit_limit)},
               {"owner_whatsapp", s.owner_whatsapp},
               {"show_profit_on_sale", s.show_profit_on_sale}};
}

// Uses the same field names as kPrinterInput, so the two must change together if a page is to load
// these settings and send them back.
ojson serialize_printer_settings(const receipts::PrinterSettings& s) {
  return ojson{{"kind", receipts::printer_kind_key(s.kind)},
               {"system_name", s.system_name},
               {"network_address", s.network_address},
               {"paper_mm", s.paper_mm},
               {"auto_print", s.auto_print},
               {"cut", s.cut},
               {"open_drawer_on_cash", s.open_drawer_on_cash},
               {"paper", receipts::paper_key(s.paper)},
               {"area", receipts::print_area_key(s.area)}};
}

ojson serialize_stamp_usage(const receipts::StampUsage& u) {
  return ojson{{"on_statements", u.on_statements}};
}

// Ties paths and methods to the handlers. current and drawer share their place in the path with
// {id} and need the literal match to win, or the word "current" would reach shift_report as an id.
Router router() {
  Router r;
  r.get("/api/shifts", list_shifts);
  r.get("/api/shifts/current", current_shift);
  r.get("/api/shifts/drawer", drawer);
  r.post("/api/shifts/open", open_shift);
  r.post("/api/shifts/close", close_shift);
  r.post("/api/shifts/handover", handover);
  r.get("/api/shifts/{id}", shift_report);
  r.get("/api/shifts/{id}/signals", shift_signals);
  r.post("/api/shifts/{id}/whatsapp", shift_whatsapp);
  r.get("/api/settings/sales", get_sales_settings);
  r.put("/api/settings/sales", put_sales_settings);
  r.get("/api/settings/owner-pin", get_owner_pin);
  r.put("/api/settings/owner-pin", put_owner_pin);
  // The one route here with options of its own: a session as for the others, and a body limit
  // large enough for a picture.
  r.post("/api/print/receipt", print_receipt, RouteOptions{Caller::Session, kReceiptImageLimit});
  r.post("/api/print/drawer", print_drawer);
  r.get("/api/print/target", print_target);
  r.get("/api/settings/printer", get_printer);
  r.put("/api/settings/printer", put_printer);
  r.get("/api/printers", list_printers);
  r.get("/api/settings/branding", get_branding);
  r.put("/api/settings/receipt-logo", put_logo);
  r.put("/api/settings/stamp", put_stamp);
  r.put("/api/settings/stamp-usage", put_stamp_usage);
  r.post("/api/open-url", open_url);
  return r;
}

}  // namespace tarvo::api::shift_routes
