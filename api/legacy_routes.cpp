#include "api/legacy_routes.h"

#include <nlohmann/json.hpp>

#include "api/backup_routes.h"
#include "api/legacy_json.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/legacy/commit.h"
#include "core/legacy/detect.h"
#include "core/legacy/import_job.h"
#include "core/legacy/plan.h"
#include "core/legacy/status.h"

namespace tarvo::api::legacy_routes {
namespace {

struct UploadQuery {
  std::string name;
};
const input::RecordDesc kUploadQuery{"UploadQuery", {input::field<&UploadQuery::name>("name", input::defaulted)}};

// Display text only: trimmed, at most 200 characters, "file" when empty.
std::string clean_name(std::string_view raw) {
  auto t = text::trim(raw);
  std::size_t cut = 0, n = 0;
  while (cut < t.size() && n < 200) {
    auto b = static_cast<unsigned char>(t[cut]);
    cut += b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    ++n;
  }
  std::string out(t.substr(0, std::min(cut, t.size())));
  return out.empty() ? "file" : out;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Got<void> main_device(Ctx& c, const Actor& user) {
  return c.run([&](Db& db) { return legacy::check_main_device(db, user); });
}

Reply status(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto s, c.read([&](Db& db) { return legacy::import_status(db, user); }));
  return json_reply(legacy_json::status_json(s));
}

Reply upload(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<UploadQuery>(kUploadQuery));
  std::string name = clean_name(q.name);
  TAKE(main_device(c, user));
  auto a = legacy::choose_sheet(name, bytes_of(c.body_text()), {});
  if (!a) return Reply(error::from_core(a.error()));
  std::string id = c.state.uploads->put(user.user_id, name, c.body_text());
  // A free-form answer: every object's keys in byte order.
  nlohmann::json out = {{"analysis", nlohmann::json::parse(legacy_json::analysis_json(*a).dump())},
                        {"id", id},
                        {"name", name}};
  return json_reply(out);
}

Reply forget(Ctx& c) {
  TAKE(auto user, c.session());
  c.state.uploads->take(user.user_id, c.param(0));
  return json_reply(nlohmann::json{{"ok", true}});
}

Reply analysis(Ctx& c) {
  TAKE(auto user, c.session());
  auto o = legacy_json::read_overrides(c.header("content-type").value_or(""), c.body_text());
  if (!o) return Reply(o.error());
  auto got = c.state.uploads->get(user.user_id, c.param(0));
  if (!got) return Reply(error::from_core(got.error()));
  TAKE(main_device(c, user));
  auto a = legacy::choose_sheet(got->file_name, bytes_of(*got->data), *o);
  if (!a) return Reply(error::from_core(a.error()));
  return json_reply(legacy_json::analysis_json(*a));
}

Reply dry_run(Ctx& c) {
  TAKE(auto user, c.session());
  auto ch = legacy_json::read_choices(c.header("content-type").value_or(""), c.body_text());
  if (!ch) return Reply(ch.error());
  auto got = c.state.uploads->get(user.user_id, c.param(0));
  if (!got) return Reply(error::from_core(got.error()));
  // As for the analysis: the access check, then the file read outside the
  // database lock, so a large file does not hold up the till.
  TAKE(main_device(c, user));
  auto a = legacy::choose_sheet(got->file_name, bytes_of(*got->data), ch->overrides);
  if (!a) return Reply(error::from_core(a.error()));
  // A dry run writes nothing: planned on a reader, however long the file.
  TAKE(auto plan, c.read([&](Db& db) {
    return legacy::dry_run(db, user, std::move(*a), got->file_name, bytes_of(*got->data), *ch,
                           time::today());
  }));
  return json_reply(legacy_json::plan_json(plan));
}

// The backup runner's answer as the commit reads it: the new file's full
// path, or why there is none.
legacy::import::BackupOutcome backup_outcome(const Result<backup_routes::BackupRun>& run) {
  if (!run) return std::unexpected(run.error());
  if (!run->ok) return std::unexpected(CoreError::conflict(run->error));
  if (!run->record) return std::unexpected(CoreError::internal("backup without its record"));
  return (std::filesystem::path(run->record->folder) / run->record->file_name).string();
}

Reply commit(Ctx& c) {
  TAKE(auto user, c.session());
  auto ch = legacy_json::read_choices(c.header("content-type").value_or(""), c.body_text());
  if (!ch) return Reply(ch.error());
  const std::string id = c.param(0);
  auto got = c.state.uploads->get(user.user_id, id);
  if (!got) return Reply(error::from_core(got.error()));
  const auto today = time::today();
  const auto data = bytes_of(*got->data);
  // Every refusal the owner can meet comes before the backup is taken, and
  // the check only reads: on a reader, however long the file. An items
  // file comes out of it ready to write.
  TAKE(auto ready, c.read([&](Db& db) {
    return legacy::import::ready_items(db, user, got->file_name, data, *ch, today);
  }));
  const auto outcome = backup_outcome(backup_routes::run_backup_job(c.state, "manual"));
  if (!ready) {
    TAKE(auto result, c.run([&](Db& db) {
      return legacy::import::commit(db, user, got->file_name, data, *ch, today, outcome);
    }));
    c.state.uploads->take(user.user_id, id);
    return json_reply(legacy_json::commit_result_json(result));
  }
  // Items in steps, the tills' requests between them.
  std::optional<Reply> frame_answer, ahead_answer;
  auto result = legacy::import::commit_items_in_steps(c.step_runner(false, frame_answer),
                                                      c.step_runner(true, frame_answer),
                                                      c.step_runner(false, ahead_answer), user, got->file_name,
                                                      data, *ch, today, outcome, std::move(*ready));
  if (!result) {
    if (frame_answer) return std::move(*frame_answer);
    return Reply(error::from_core(result.error()));
  }
  c.state.uploads->take(user.user_id, id);
  return json_reply(legacy_json::commit_result_json(*result));
}

}  // namespace

Router router() {
  Router r;
  r.get("/api/legacy/status", status);
  r.post("/api/legacy/files", upload, RouteOptions{Caller::Session, legacy::kMaxUploadBytes});
  r.del("/api/legacy/files/{id}", forget);
  r.post("/api/legacy/files/{id}/analysis", analysis);
  r.post("/api/legacy/files/{id}/dry-run", dry_run);
  r.post("/api/legacy/files/{id}/commit", commit);
  return r;
}

}  // namespace tarvo::api::legacy_routes
