// api/frame/recovery.h
//
// Recovery mode: when the data folder cannot be opened, a small server on
// 127.0.0.1 serves only the recovery routes (status, upload of a backup
// file, restore, restart) and the front end's files, so that a browser of
// the same machine opens the recovery page, behind a guard without
// shop-network addresses, a
// CORS list of GET and POST, and a token of its own that is checked before
// any byte of a body is read. No database is open. The backup work itself
// (reading, checking and putting a backup in place) is the backup library's,
// handed in as BackupOps by the shell.
//
// Restores and uploads run one at a time: two renames into the data folder
// must never interleave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/frame/guard.h"
#include "core/backup/reader.h"
#include "core/base/error.h"
#include "core/people/auth.h"

namespace tarvo::api {
class WebAssets;
}

namespace tarvo::api::recovery {

using BackupFileInfo = backup::BackupFileInfo;
using Secret = ::tarvo::auth::Secret;
using SecretKind = ::tarvo::auth::SecretKind;

struct BackupOps {
  // The backup files of a folder with their records; nothing when it cannot
  // be read.
  std::function<std::vector<std::pair<std::filesystem::path, BackupFileInfo>>(
      const std::filesystem::path& folder)>
      scan_folder;
  // Writes the body as it arrives into "backup-tmp" under a new 16-hex id
  // and checks it there.
  std::function<Result<std::pair<std::string, BackupFileInfo>>(
      const std::filesystem::path& data_folder, const backup::UploadFeed& feed)>
      store_upload;
  // Unlocks, checks and puts the backup in place of the database.
  std::function<Result<BackupFileInfo>(const std::filesystem::path& data_folder,
                                       const std::filesystem::path& file, const Secret& secret)>
      restore;
};

using RestartHook = std::function<void()>;

struct RecoveryState {
  std::filesystem::path data_folder;
  std::string token;
  std::string problem;
  std::shared_ptr<const guard::GuardConfig> guard;
  RestartHook restart;
  BackupOps backups;
  // The front end, answered at GET of every path outside /api (the page for
  // a path that names no file); none answers 404 there.
  std::shared_ptr<WebAssets> pages;
};

// A backup file's record: assembled (keys in byte order) and direct
// (declared order).
nlohmann::json info_json(const BackupFileInfo& i);
nlohmann::ordered_json info_direct(const BackupFileInfo& i);

// Equal component by component; "/" and "\" alike, empty components ignored.
bool same_folder(const std::string& a, const std::string& b);

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Binds 127.0.0.1 on a free port; the port or -1.
  int bind_loopback();
  bool serve(RecoveryState state);
  void stop();
  void wait_until_ready() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::api::recovery
