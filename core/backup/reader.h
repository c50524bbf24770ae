// core/backup/reader.h
//
// Turning a backup file on disk into something to trust. verify_file reads
// only the preamble and the header (at most 12 + 1 MiB bytes, whatever the
// file's size); unlocking needs the owner's password or recovery code: it
// finds the backup private key through the candidate envelopes (the
// caller's, then the header's own), unwraps the file key and opens the
// payload. Also where a backup may come from: a bare name in the backup
// folder, or an upload stored under a generated id in "backup-tmp".
// No database lock is taken here; callers run these on blocking workers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/backup/container.h"
#include "core/people/auth.h"
#include "core/store/sqlite.h"

namespace tarvo::backup {

inline constexpr std::uint64_t kMaxHeaderBytes = 1u << 20;

struct BackupFileInfo {
  std::string file_name;
  std::uint64_t size = 0;
  std::string created_at;
  BackupKind kind = BackupKind::Manual;
  std::string shop_name;
  std::int64_t schema_version = 0;
  std::string app_version;
  std::map<std::string, std::int64_t> counts;
  bool operator==(const BackupFileInfo&) const = default;
};

// The checked header of a file on disk and where its payload lies.
struct FileHeader {
  Header header;
  std::string header_bytes;
  std::uint64_t payload_offset = 0;
  std::uint64_t file_size = 0;
};
Result<FileHeader> read_file_header(const std::filesystem::path& path);

Result<BackupFileInfo> verify_file(const std::filesystem::path& path);

// The file key of a checked header. A wrong secret fails on "password" or
// "code"; `opened_any` (optional) tells whether the secret opened one of
// the envelopes, which is what tells another shop's backup from a wrong
// secret.
Result<Key32> unlock_key(const Header& header, const auth::Secret& secret,
                         const std::vector<auth::KeyEnvelope>& candidates,
                         bool* opened_any = nullptr);
// The whole file in memory: its header and the database image.
Result<std::pair<Header, Bytes>> unlock_file(std::span<const std::uint8_t> file,
                                             const auth::Secret& secret,
                                             const std::vector<auth::KeyEnvelope>& candidates);
// Opens the payload of a checked file into `out` (a work database path).
Status unlock_to_file(const std::filesystem::path& backup, const FileHeader& fh,
                      const Key32& file_key, const std::filesystem::path& out);

// Keeps an uploaded backup under a fresh id; the id and its record.
Result<std::pair<std::string, BackupFileInfo>> store_upload(
    const std::filesystem::path& data_folder, std::span<const std::uint8_t> bytes);
// The same for a body that arrives in pieces: `feed` hands each piece to
// the given writer (which answers false once writing failed) and answers
// false when the body broke off. The file is written as it comes, never
// held whole; a broken or refused file is removed.
using UploadWriter = std::function<bool(std::string_view piece)>;
using UploadFeed = std::function<bool(const UploadWriter& write)>;
inline constexpr std::string_view kUploadBroken = "الملف ماوصلش كامل. جرّب ترفعه تاني.";
Result<std::pair<std::string, BackupFileInfo>> store_upload_stream(
    const std::filesystem::path& data_folder, const UploadFeed& feed);
// "backup-tmp/upload-<id>.vorlx" for 16 hex digits of either case (the id
// is lower-cased, as the store writes it).
Result<std::filesystem::path> uploaded_file_path(const std::filesystem::path& data_folder,
                                                 std::string_view id);
// A bare "*.vorlx" name in the backup folder that exists as a file.
Result<std::filesystem::path> local_file_path(Db& db, const std::filesystem::path& data_folder,
                                              std::string_view name);
// The same for a folder given directly (recovery mode).
Result<std::filesystem::path> file_in_folder(const std::filesystem::path& folder,
                                             std::string_view name);
// A bare file name ending in ".vorlx": no "/", no "\", not "." or "..".
bool bare_backup_name(std::string_view name);

// The backup files of a folder, newest first by created_at; files that are
// not backups, or whose header does not verify, are left out silently.
std::vector<std::pair<std::filesystem::path, BackupFileInfo>> scan_folder(
    const std::filesystem::path& folder);

}  // namespace tarvo::backup
