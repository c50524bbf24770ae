// core/people/backup_keys.h
//
// Encrypted backups of the shop's database. Automatic backups need no
// secret: every backup is sealed to the shop's backup public key (X25519),
// whose private key is kept only sealed under the owner's data key, so
// opening a backup needs the owner's password or the recovery code.
//
// This module holds the key pair (the one row of backup_keys), switching
// backups on, and the keys file "tarvo-zemil-keys.json" that lies beside
// the backups in the backup folder: a copy of the sealed pair and of the
// owner's current envelope, so old backups still open with the current
// password after the database is lost. It sits below the owner's envelope
// code, which stores a pair inside owner set-up. The file format, writing
// and restoring live in core/backup.
//
// One connection, one domain call at a time; nothing here takes a lock.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/people/auth.h"
#include "core/store/sqlite.h"

namespace tarvo::backup {

inline constexpr std::string_view kKeysFileName = "tarvo-zemil-keys.json";
inline constexpr std::string_view kNotEnabled =
    "النسخ الاحتياطي لسه مش متفعّل. فعّله من الإعدادات بكلمة السر.";

// The pair as stored: the 32-byte public key and the sealed private key.
struct KeyPair {
  std::array<std::uint8_t, 32> public_key{};
  std::vector<std::uint8_t> private_wrapped;
};

// The keys file's record, byte strings as hex text.
struct KeysFile {
  std::uint32_t format = 1;
  std::string shop_name;
  std::string backup_public;
  std::string backup_private_wrapped;
  auth::KeyEnvelope keys;
  bool operator==(const KeysFile&) const = default;
};

// A fresh X25519 key pair as the single row of backup_keys: the public key
// and the private key sealed with the data key. Runs inside the caller's
// transaction.
Status store_key_pair(Db& db, const std::array<std::uint8_t, 32>& data_key);

// Backups are switched on: the key table holds a row.
Result<bool> has_keys(Db& db);

// Conflict kNotEnabled without a row; Internal for a public key that is not
// 32 bytes.
Result<KeyPair> load_key_pair(Db& db);

// The owner switches backups on with the password. Nothing happens when a
// pair exists already. A wrong password counts on the owner's lockout.
Status enable(Db& db, const Actor& actor, std::string_view password);
// enable's Argon2 run, made ahead on a reader under an auth::SecretWork.
void prepare_enable(Db& reader, const Actor& actor, std::string_view password);

// The keys file's record for the current pair and envelope, or the error of
// the first read that fails.
Result<KeysFile> current_keys_file(Db& db);

// Rewrites the backup keys file (the key pair and the owner's current key
// envelope) in the backup folder when the pair exists and the folder is an
// existing directory, once the shared mutex is let go (db::after_mutex).
// Every failure is dropped: the caller's result never depends on it.
void export_keys_file(Db& db);
// The same into the given folder (a backup's, which the setting may have
// left since).
void export_keys_file(Db& db, const std::filesystem::path& folder);

// The keys file of a folder, none when it is missing or does not read.
std::optional<KeysFile> read_keys_file(const std::filesystem::path& folder);

// The pretty form (two-space indent, no final line feed); Json on failure.
Result<std::string> write_keys_json(const KeysFile& file);
// The strict reader: every member required, a repeated one refused.
std::optional<KeysFile> read_keys_json(std::string_view bytes);

// ---- Shared by the backup file readers --------------------------------

// Parses one JSON value after which only JSON white space may follow; a
// member named in known(path) that occurs twice in its object refuses the
// text (other repeats keep the later value). `path` names the keys from the
// top object down to the object being read.
std::optional<nlohmann::json> parse_json_strict(
    std::string_view text,
    const std::function<bool(const std::vector<std::string>& path, const std::string& key)>&
        repeat_fails);
// The envelope's five text members, written in their fixed order.
nlohmann::ordered_json envelope_json(const auth::KeyEnvelope& e);
// The five members of an envelope object, all required texts.
std::optional<auth::KeyEnvelope> envelope_from_json(const nlohmann::json& v);
bool is_envelope_member(std::string_view key);

// The data folder of a connection: the folder of its main database file,
// none for a database without a file.
std::optional<std::filesystem::path> database_folder(Db& db);
// The setting "backup.folder" when it is not blank, else "backups" in the
// data folder. Creates nothing.
Result<std::filesystem::path> resolve_folder(Db& db, const std::filesystem::path& data_folder);

}  // namespace tarvo::backup
