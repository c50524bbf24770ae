/*
 * Turns HTTP requests into domain calls and their results into JSON or xlsx replies. The record
 * descriptions at the top say which fields a body or query may hold, and the handlers below use
 * them to fill plain structs. Every handler checks the session first, then reads path ids and
 * input, then makes its domain call through c.read for reports or c.run for changes. A TAKE that
 * fails ends the handler there, so later steps can rely on the earlier values. The handlers share
 * no state of their own; router() at the end binds them to their paths.
 */
#include "api/stock_routes.h"

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "core/shop/settings.h"
#include "core/stock/counts.h"
#include "core/stock/item_workbook.h"
#include "core/stock/stock.h"

namespace tarvo::api::stock_routes {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- Inputs ---------------------------------------------------------------

const input::EnumDesc kDirection{"AdjustDirection", {"add", "remove"}};
// The list holds reasons for both directions. Whether a reason fits the direction is decided in
// stock::adjust: "damaged" with "add" passes the reader and comes back as a field error on
// "reason".
const input::EnumDesc kReason{
    "AdjustReason", {"damaged", "expired", "lost", "sample", "found", "correction", "other"}};
const input::EnumDesc kScope{"ExpiryScope", {"expired", "expiring", "all"}};

// The quantity travels as text, so {"qty": "5"} fits and {"qty": 3} is refused with 422 before the
// stock is touched. Only qty must be present; the defaulted fields keep the struct's own values
// when left out.
const input::RecordDesc kReceiveInput{
    "ReceiveInput",
    {input::field<&stock::ReceiveInput::qty>("qty", input::required),
     input::field<&stock::ReceiveInput::cost>("cost", input::defaulted),
     input::field<&stock::ReceiveInput::expiry>("expiry", input::defaulted),
     input::field<&stock::ReceiveInput::note>("note", input::defaulted)}};

// Names match by exact case, so "Add" is refused. An optional field may be absent, and a batch_id
// written as 12.0 does not pass as an integer.
const input::RecordDesc kAdjustInput{
    "AdjustInput",
    {input::field<&stock::AdjustInput::direction>("direction", input::required, kDirection),
     input::field<&stock::AdjustInput::qty>("qty", input::required),
     input::field<&stock::AdjustInput::reason>("reason", input::optional, kReason),
     input::field<&stock::AdjustInput::note>("note", input::defaulted),
     input::field<&stock::AdjustInput::batch_id>("batch_id", input::optional),
     input::field<&stock::AdjustInput::cost>("cost", input::defaulted),
     input::field<&stock::AdjustInput::expiry>("expiry", input::defaulted)}};

// Unlike the quantities, bps is a JSON number: 9000 fits and the text "1500" is refused. The range
// is checked in stock::set_markdown, which names its error field markdown_bps.
struct MarkdownInput {
  std::int64_t bps = 0;
};
const input::RecordDesc kMarkdownInput{
    "MarkdownInput", {input::field<&MarkdownInput::bps>("bps", input::required)}};

const input::RecordDesc kStockSettingsInput{
    "StockSettingsInput",
    {input::field<&settings::StockSettingsInput::expiry_alert_days>("expiry_alert_days",
                                                                    input::required)}};

// A body of {} starts a count without a category, and an explicit null is accepted too.
const input::RecordDesc kStartCount{
    "StartCount", {input::field<&counts::StartCount::category_id>("category_id", input::optional)}};

// The field must be there and must be text, yet the text may be blank: " " clears a line's count,
// while null is refused.
const input::RecordDesc kCountedInput{
    "CountedInput", {input::field<&counts::CountedInput::counted>("counted", input::required)}};

struct CodeInput {
  std::string code;
};
const input::RecordDesc kCodeInput{"CodeInput",
                                   {input::field<&CodeInput::code>("code", input::required)}};

struct NoteInput {
  std::string note;
};
const input::RecordDesc kNoteInput{"NoteInput",
                                   {input::field<&NoteInput::note>("note", input::defaulted)}};

// The initial value of scope is not a default for callers. The description below marks it
// required, so a query without a scope is answered with 400.
struct ExpiryQuery {
  stock::ExpiryScope scope = stock::ExpiryScope::All;
};
const input::RecordDesc kExpiryQuery{
    "ExpiryQuery", {input::field<&ExpiryQuery::scope>("scope", input::required, kScope)}};

// ---- Answers --------------------------------------------------------------

template <class T>
Reply records(const std::vector<T>& list) {
  // Starting from an explicit array makes an empty list go out as [] and not as null, which a
  // default-constructed value would give.
  ordered_json out = ordered_json::array();
  for (const auto& r : list) out.push_back(r);
  return json_reply(out);
}

Reply ok() { return json_reply(json{{"ok", true}}); }

// Shared by the read and the save so that both answer in the same shape.
Reply stock_settings(const std::vector<std::uint32_t>& days) {
  return json_reply(ordered_json{{"expiry_alert_days", days}});
}

// ---- Stock ----------------------------------------------------------------

Reply receive(Ctx& c) {
  // The session comes before the body is parsed: a caller without one gets 401 even when the body
  // is not JSON.
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<stock::ReceiveInput>(kReceiveInput));
  // The id in the path is a variant's, and the id sent back is that of the batch this receipt
  // made.
  TAKE(auto batch, c.run([&](Db& db) { return stock::receive(db, user, id, in); }));
  return json_reply(json{{"batch_id", batch}});
}

Reply adjust(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<stock::AdjustInput>(kAdjustInput));
  TAKE(c.run([&](Db& db) { return stock::adjust(db, user, id, in, time::today()); }));
  return ok();
}

Reply markdown(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<MarkdownInput>(kMarkdownInput));
  TAKE(c.run([&](Db& db) { return stock::set_markdown(db, user, id, in.bps); }));
  return ok();
}

Reply alerts(Ctx& c) {
  TAKE(c.session());
  TAKE(auto a, c.read([](Db& db) { return stock::alerts(db, time::today()); }));
  return json_reply(ordered_json(a));
}

Reply expiry(Ctx& c) {
  TAKE(c.session());
  TAKE(auto q, c.query<ExpiryQuery>(kExpiryQuery));
  TAKE(auto rows, c.read([&](Db& db) { return stock::expiry_report(db, time::today(), q.scope); }));
  return records(rows);
}

Reply get_settings(Ctx& c) {
  TAKE(c.session());
  TAKE(auto days, c.read([](Db& db) { return settings::expiry_alert_days(db); }));
  return stock_settings(days);
}

Reply put_settings(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<settings::StockSettingsInput>(kStockSettingsInput));
  // The reply carries the days the save returned, not the input as typed: ["7", " ١٤ ", ""] comes
  // back as [14,7].
  TAKE(auto days, c.run([&](Db& db) { return settings::save_expiry_alert_days(db, user, in); }));
  return stock_settings(days);
}

// ---- Stock counts -----------------------------------------------------------

Reply list_counts(Ctx& c) {
  TAKE(c.session());
  TAKE(auto list, c.read([](Db& db) { return counts::list(db); }));
  return records(list);
}

Reply start_count(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<counts::StartCount>(kStartCount));
  // A whole shop's lines in steps, the tills' requests between them.
  std::optional<Reply> frame_answer;
  // A failure has two possible sources. When the step runner has left a finished reply in
  // frame_answer, that reply goes out as it is; otherwise the error held in id is converted.
  auto id = counts::start_in_steps(c.step_runner(true, frame_answer), user, in);
  if (!id) return frame_answer ? std::move(*frame_answer) : Reply(error::from_core(id.error()));
  return json_reply(json{{"id", *id}});
}

Reply count_detail(Ctx& c) {
  TAKE(c.session());
  TAKE(auto id, c.id());
  TAKE(auto d, c.read([&](Db& db) { return counts::detail(db, id); }));
  return json_reply(ordered_json(d));
}

Reply export_count(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  // The sheet is built on a reader, because making it is slow, and only the record of the export
  // goes through c.run. If that record fails, the file is not sent.
  TAKE(auto sheet, c.read([&](Db& db) { return counts::export_sheet(db, user, id); }));
  TAKE(c.run([&](Db& db) { return counts::record_export(db, user, id, sheet); }));
  std::string n = std::to_string(id);
  const auto& bytes = sheet.bytes;
  return routes::xlsx_download(std::string(bytes.begin(), bytes.end()),
                               "tarvo-zemil-count-" + n + ".xlsx", "جرد-" + n + ".xlsx");
}

Reply set_line(Ctx& c) {
  TAKE(auto user, c.session());
  // The indexes follow the order of the placeholders in the route: 0 is {id}, the count, and 1 is
  // {variant_id}. Reordering them in the path would swap the two here.
  TAKE(auto id, c.id(0));
  TAKE(auto variant, c.id(1));
  TAKE(auto in, c.body<counts::CountedInput>(kCountedInput));
  TAKE(auto line,
       c.run([&](Db& db) { return counts::set_counted(db, user, id, variant, in.counted); }));
  return json_reply(ordered_json(line));
}

Reply scan(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<CodeInput>(kCodeInput));
  TAKE(auto line, c.run([&](Db& db) { return counts::scan(db, user, id, in.code); }));
  return json_reply(ordered_json(line));
}

Reply apply(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<NoteInput>(kNoteInput));
  TAKE(auto totals,
       c.run([&](Db& db) { return counts::apply(db, user, id, in.note, time::today()); }));
  // The totals come from the apply itself, so the client sees the sums that were posted without
  // asking again.
  return json_reply(ordered_json(totals));
}

Reply cancel(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(c.run([&](Db& db) { return counts::cancel(db, user, id); }));
  return ok();
}

// ---- Item workbook ------------------------------------------------------------

std::span<const std::uint8_t> upload(const Ctx& c) {
  // The span only views the request's body text, so it must not outlive the context it came from.
  // The cast changes the element type and copies nothing.
  const auto& b = c.body_text();
  return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
}

Reply download(const std::vector<std::uint8_t>& bytes, std::string_view ascii,
               std::string_view utf8) {
  // One copy of the block of bytes: from a pair of iterators the string
  // was built a byte at a time, 10 ms of the export's answer.
  return routes::xlsx_download(
      std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), ascii, utf8);
}

Reply export_items(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto bytes, c.read([&](Db& db) { return excel::export_items(db, user); }));
  std::string day = time::format_date(time::today());
  return download(bytes, "tarvo-zemil-products-" + day + ".xlsx", "الأصناف-" + day + ".xlsx");
}

Reply import_template(Ctx& c) {
  TAKE(c.session());
  // The template needs a session but no database, which is why no c.read or c.run appears here.
  auto bytes = excel::items_template();
  if (!bytes) return Reply(error::from_core(bytes.error()));
  return download(*bytes, "tarvo-zemil-products-template.xlsx", "نموذج-الأصناف.xlsx");
}

// The upload is taken apart before the database lock is held, so a large
// or hostile file never stalls the tills.
Reply preview_import(Ctx& c) {
  TAKE(auto user, c.session());
  // The result is passed on unchecked, a failed read included, so the domain call below turns an
  // unreadable file into its error on the "file" field.
  auto rows = excel::read_item_rows(upload(c));
  // A preview writes nothing: on a reader, since it reads the whole catalogue.
  TAKE(auto p, c.read([&](Db& db) { return excel::preview_items_import(db, user, rows); }));
  return json_reply(ordered_json(p));
}

Reply commit_import(Ctx& c) {
  TAKE(auto user, c.session());
  auto rows = excel::read_item_rows(upload(c));
  // The catalogue is keyed on a reader first: the commit, under the lock,
  // keys it again only if it changed meanwhile (or the read failed).
  excel::ItemsAhead ahead;
  // With unreadable rows the keying is skipped, and when the keying itself fails its error is
  // dropped and ahead stays empty. In both cases the commit below still runs and gives the answer.
  if (rows)
    if (auto keyed = c.read([&](Db& db) { return excel::items_import_ahead(db); })) ahead = std::move(*keyed);
  TAKE(auto r, c.run([&](Db& db) { return excel::commit_items_import(db, user, rows, ahead); }));
  return json_reply(ordered_json(r));
}

}  // namespace

Router router() {
  // The rights function runs before the body is taken in, so a caller without import rights is
  // refused without sending the file. The larger body limit goes to the two import routes alone;
  // the others keep the router's default.
  constexpr RouteOptions kUpload{Caller::Session, kImportBodyLimit, false, excel::require_import_rights};
  Router r;
  r.get("/api/products/export", export_items);
  r.get("/api/products/import/template", import_template);
  r.post("/api/products/import/preview", preview_import, kUpload);
  r.post("/api/products/import/commit", commit_import, kUpload);
  r.put("/api/batches/{id}/markdown", markdown);
  r.post("/api/variants/{id}/receive", receive);
  r.post("/api/variants/{id}/adjust", adjust);
  r.get("/api/stock/alerts", alerts);
  r.get("/api/stock/expiry", expiry);
  r.get("/api/stock-counts", list_counts);
  r.post("/api/stock-counts", start_count);
  r.get("/api/stock-counts/{id}", count_detail);
  r.get("/api/stock-counts/{id}/export", export_count);
  r.put("/api/stock-counts/{id}/lines/{variant_id}", set_line);
  r.post("/api/stock-counts/{id}/scan", scan);
  r.post("/api/stock-counts/{id}/apply", apply);
  r.post("/api/stock-counts/{id}/cancel", cancel);
  r.get("/api/settings/stock", get_settings);
  r.put("/api/settings/stock", put_settings);
  return r;
}

}  // namespace tarvo::api::stock_routes
