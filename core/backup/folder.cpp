/*
 * Checks, saves and inspects the backup folder and interval. A folder is judged by really creating
 * it and writing a small file, so inspecting or checking one can leave a new directory behind.
 * Settings go through two steps: a check that may wait on a slow disk and touches no database,
 * then a save that writes the checked values and their audit record in one transaction.
 */
#include "core/backup/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/backup/folders.h"
#include "core/base/permissions.h"
#include "core/base/text.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"
#include "core/store/lock_report.h"

namespace tarvo::backup {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNotAbsolute =
    "اكتب مكان الفولدر كامل، زي \u2066/media/usb/Tarvo Backups\u2069.";
constexpr std::string_view kNotWritable =
    "مش قادرين نكتب في الفولدر ده. اتأكد إن الفلاشة متركبة وإن الفولدر مش للقراية بس.";
constexpr std::string_view kBadInterval = "اكتب عدد الساعات من 1 لـ 24.";

// Climbs from the path until stat succeeds, so a folder not yet created is judged by its parent.
// With /media/usb absent, /media/usb/Backups answers with the device of /media.
std::optional<dev_t> device_of_nearest(fs::path p) {
  std::error_code ec;
  p = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  for (;;) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) return st.st_dev;
    // Only the root is left here, and its parent is itself; without this stop the loop would never
    // end.
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
}

// from_chars takes a minus but no plus, so a plus is removed first. "+-5" is refused, as it would
// otherwise read as -5.
std::optional<std::int64_t> read_i64(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  if (s.empty() || s == "-") return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end pointer must reach the end of the text, which refuses "4h" and "4.5"; overflow arrives
  // as an error code.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<bool> same_disk(const fs::path& a, const fs::path& b) {
  auto da = device_of_nearest(a);
  auto db = device_of_nearest(b);
  if (!da || !db) return std::nullopt;
  return *da == *db;
}

std::optional<bool> DiskProbe::same_disk(const fs::path& a, const fs::path& b) {
  // The namespace is needed: the bare name would find this method and call itself forever.
  return backup::same_disk(a, b);
}
std::optional<bool> DiskProbe::is_removable(const fs::path&) { return std::nullopt; }

std::string default_interval_hours() { return "4"; }

Status require_owner(const Actor& actor) {
  if (actor.role != Role::Owner)
    return fail(CoreError::permission_denied(permissions::Permission::ManageSettings));
  return {};
}

bool is_absolute_folder(std::string_view text) { return !text.empty() && text[0] == '/'; }

bool probe_writable(const fs::path& folder) {
  db::note_slow_step();
  std::error_code ec;
  // The return value is false for a folder that already exists, so only the error code tells
  // failure.
  fs::create_directories(folder, ec);
  if (ec) return false;
  auto r = auth::random_bytes(4);
  if (!r) return false;
  // The random suffix keeps two probes at the same time from removing each other's file.
  auto probe = folder / (".tarvo-write-test-" + hex_lower(*r));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, "ok", 2) == 2;
  // close comes first in the expression so the descriptor is released even after a failed write;
  // some file systems report a write error only here.
  ok = (::close(fd) == 0) && ok;
  fs::remove(probe, ec);
  return ok;
}

FolderCheck inspect_folder(const fs::path& folder, const fs::path& data_folder, DiskProbe& probe) {
  FolderCheck c;
  std::error_code ec;
  // Must be read before the probe, which creates the folder and would make it look as if it had
  // been there.
  bool exists = fs::is_directory(folder, ec);
  c.writable = probe_writable(folder);
  c.folder = path_text(folder);
  c.is_default = same_path(folder, default_folder(data_folder));
  // Without a usable folder the disk answers would describe some parent, so they stay empty.
  if (c.writable) {
    c.same_disk = probe.same_disk(folder, data_folder);
    c.removable = probe.is_removable(folder);
  }
  // A folder the probe just created is not missing, nor is an existing read-only one, which only
  // shows as not writable.
  c.missing = !exists && !c.writable;
  return c;
}

Result<FolderCheck> inspect_folder_task(const Actor& actor, const fs::path& folder,
                                        const fs::path& data_folder, DiskProbe& probe) {
  // Comes first because the inspection itself can create directories.
  TRY(require_owner(actor));
  return inspect_folder(folder, data_folder, probe);
}

Result<FolderCheck> inspect_current_folder(Db& db, const fs::path& data_folder, DiskProbe& probe) {
  TRY(fs::path folder, resolve_folder(db, data_folder));
  return inspect_folder(folder, data_folder, probe);
}

Result<CheckedSettings> check_settings(const Actor& actor, const SettingsInput& input) {
  TRY(require_owner(actor));
  // Errors are gathered so the owner sees a bad folder and a bad interval together. An empty
  // folder is valid and skips the probe.
  std::vector<FieldError> errors;
  std::string folder(text::trim(input.folder));
  if (!folder.empty()) {
    if (!is_absolute_folder(folder)) error::push_field(errors, "folder", kNotAbsolute);
    else if (!probe_writable(folder)) error::push_field(errors, "folder", kNotWritable);
  }
  // Digits are normalised first because from_chars reads only ASCII ones.
  auto hours = read_i64(text::normalize_digits(text::trim(input.interval_hours)));
  if (!hours || *hours < 1 || *hours > 24) error::push_field(errors, "interval_hours", kBadInterval);
  // Returns on any error, so `hours` holds a value from 1 to 24 below.
  TRY(error::check_fields(errors));
  return CheckedSettings{std::move(folder), *hours};
}

Result<fs::path> save_settings(Db& db, const Actor& actor, const fs::path& data_folder,
                               const CheckedSettings& s) {
  TRY(require_owner(actor));
  TRY(auto tx, db.begin());
  TRY(settings::put(db, "backup.folder", s.folder));
  TRY(settings::put(db, "backup.interval_hours", std::to_string(s.interval_hours)));
  // Read on the same connection inside the transaction, so it already sees the folder just put.
  TRY(fs::path in_force, resolve_folder(db, data_folder));
  TRY(audit::record(db, actor, "backup.settings", "settings", "backup",
                    nlohmann::json{{"folder", s.folder}, {"interval_hours", s.interval_hours}}));
  TRY(tx.commit());
  // Only after the commit, so a failed save leaves the remembered folder as it was.
  remember_folder_after_mutex(data_folder, in_force);
  return in_force;
}

Result<std::vector<BackupFileInfo>> list_folder_files(Db& db, const Actor& actor,
                                                      const fs::path& data_folder) {
  TRY(require_owner(actor));
  TRY(fs::path folder, resolve_folder(db, data_folder));
  std::vector<BackupFileInfo> out;
  for (auto& [path, info] : scan_folder(folder)) out.push_back(std::move(info));
  return out;
}

}  // namespace tarvo::backup
