// core/people/backup_keys.h
//
// Encrypted backups of the shop's database. Automatic backups need no
// secret: every backup is sealed to the shop's backup public key (X25519),
// whose private key is kept only sealed under the owner's data key, so
// opening a backup needs the owner's password or the recovery code.
// One connection, one domain call at a time.
#pragma once

#include <array>
#include <cstdint>

#include "core/base/error.h"
#include "core/base/sqlite.h"

namespace tarvo::backup {

inline constexpr std::string_view kKeysFileName = "tarvo-zemil-keys.json";

// A fresh X25519 key pair as the single row of backup_keys: the public key
// and the private key sealed with the data key. Runs inside the caller's
// transaction.
Status store_key_pair(Db& db, const std::array<std::uint8_t, 32>& data_key);

// Backups are switched on: the key table holds a row.
Result<bool> has_keys(Db& db);

// Rewrites the backup keys file (the key pair and the owner's current key
// envelope) in the backup folder when the pair exists and the folder is an
// existing directory. Every failure is dropped: the caller's result never
// depends on it.
void export_keys_file(Db& db);

}  // namespace tarvo::backup
