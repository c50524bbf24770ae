#include "core/backup/folders.h"

#include <nlohmann/json.hpp>

#include "core/backup/container.h"
#include "core/backup/restore.h"
#include "core/backup/writeback.h"
#include "core/store/db.h"
#include "core/store/kept_file.h"
#include "core/store/lock_report.h"

namespace tarvo::backup {
namespace fs = std::filesystem;

fs::path default_folder(const fs::path& data_folder) { return data_folder / "backups"; }

Result<fs::path> temp_folder(const fs::path& data_folder) {
  auto dir = data_folder / kTempFolder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(internal_from_io(ec));
  return dir;
}

fs::path temp_db_path(const fs::path& folder, std::string_view prefix) {
  auto r = auth::random_bytes(6);
  std::string hex = r ? hex_lower(*r) : std::string("000000000000");
  return folder / (std::string(prefix) + "-" + hex + ".db");
}

void remove_db_file_set(const fs::path& path) {
  std::error_code ec;
  remove_in_steps(path);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    auto p = path;
    p += suffix;
    fs::remove(p, ec);
  }
}

CoreError internal_from_io(const std::error_code& ec) { return CoreError::internal(ec.message()); }

std::string path_text(const fs::path& p) {
  nlohmann::json j = p.string();
  // Through the JSON writer's replacement of bad UTF-8.
  std::string s = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(s).get<std::string>();
}

bool same_path(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p.lexically_normal()) {
      auto s = c.string();
      if (s.empty() || s == ".") continue;
      out.push_back(s);
    }
    return out;
  };
  return parts(a) == parts(b);
}

namespace {

// The folder a note of the program's names.
std::optional<fs::path> remembered_in(std::string_view bytes) {
  auto v = nlohmann::json::parse(bytes, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  auto it = v.find("folder");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return fs::path(it->get<std::string>());
}

}  // namespace

void write_remembered_folder(const fs::path& data_folder, const fs::path& folder) {
  try {
    nlohmann::json doc = {{"folder", folder.string()}};
    std::string bytes = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Only over a note of the program's: what else stands there is logged
    // and left alone, and the backup folder is asked for again next time.
    (void)db::write_kept_file(data_folder / kLocationFile, bytes, [](std::string_view kept) {
      return remembered_in(kept).has_value();
    });
  } catch (...) {
  }
}

void remember_folder_after_mutex(const fs::path& data_folder, const fs::path& folder) {
  db::after_mutex_rewrite("the remembered backup folder of " + data_folder.string(),
                          [data_folder, folder] { write_remembered_folder(data_folder, folder); });
}

std::vector<fs::path> read_remembered_folder(const fs::path& data_folder) {
  std::vector<fs::path> out;
  try {
    const auto kept = db::read_kept_file(data_folder / kLocationFile);
    if (kept.state == db::KeptState::Read) {
      if (auto folder = remembered_in(kept.bytes)) out.push_back(std::move(*folder));
    }
  } catch (...) {
  }
  auto dflt = default_folder(data_folder);
  if (out.empty() || !same_path(out[0], dflt)) out.push_back(dflt);
  return out;
}

void empty_work_folder(const fs::path& data_folder) {
  std::error_code ec;
  for (fs::directory_iterator it(data_folder / kTempFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code e2;
    fs::remove_all(it->path(), e2);
  }
}

void remove_partial_files(const fs::path& backup_folder) {
  std::error_code ec;
  for (fs::directory_iterator it(backup_folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    // Only names this program makes: the folder may hold the shop's own files.
    bool leftover = (name.ends_with(".vorlx.partial") && name.starts_with("tarvo-zemil-")) ||
                    name == std::string(kKeysFileName) + ".tmp";
    if (leftover) fs::remove(it->path(), e2);
  }
}

void remove_replacing_leftovers(const fs::path& data_folder) {
  // The files this program writes in the data folder by a write to
  // "<name>.tmp" and a rename over the name: a ".tmp" left is a write cut
  // short before its rename, never the file itself.
  const std::string_view names[] = {kLocationFile, kRestoreNote, db::kMarkerFile, kKeysFileName,
                                    kApiPortFile};
  for (auto name : names) {
    std::error_code ec;
    fs::remove(data_folder / (std::string(name) + ".tmp"), ec);
  }
}

void remove_stale_work_files(const fs::path& data_folder, const fs::path& backup_folder) {
  empty_work_folder(data_folder);
  remove_partial_files(backup_folder);
}

}  // namespace tarvo::backup
