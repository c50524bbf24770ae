/*
 * Creates, stores and loads the backup key pair, switches backups on, and keeps a copy of the keys
 * beside the backups. Switching on unlocks the data key with the password, seals a new private key
 * under it and commits the pair together with its audit record. Exporting reads the pair, the shop
 * profile and the key envelope at once, but leaves touching the folder to a callback that runs
 * after the mutex is released. Failures of the export are swallowed, while those of the other
 * steps go back to the caller.
 */
#include "core/people/backup_keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core/base/permissions.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"
#include "core/shop/shop.h"
#include "core/store/kept_file.h"
#include "core/store/lock_report.h"

namespace tarvo::backup {
namespace {

using nlohmann::json;

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  text::hex_lower(bytes, out);
  return out;
}

}  // namespace

Status store_key_pair(Db& db, const std::array<std::uint8_t, 32>& data_key) {
  // Any 32 random bytes serve as an X25519 private key; the public key is computed from them.
  TRY(auth::Bytes priv, auth::random_bytes(32));
  std::array<std::uint8_t, 32> pub{};
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size());
  std::size_t pub_len = pub.size();
  bool ok = key && EVP_PKEY_get_raw_public_key(key, pub.data(), &pub_len) == 1 &&
            pub_len == pub.size();
  // Accepts null, so a failed key creation needs no branch of its own.
  EVP_PKEY_free(key);
  if (!ok) {
    OPENSSL_cleanse(priv.data(), priv.size());
    return fail(CoreError::internal("X25519 key generation failed"));
  }
  auto sealed = auth::seal(data_key, priv);
  // Wiped before the result of sealing is looked at, so the plain private key is cleared on
  // failure too.
  OPENSSL_cleanse(priv.data(), priv.size());
  if (!sealed) return fail(sealed.error());
  // The id is fixed at 1, so a second call replaces the pair. Backups sealed to the old public key
  // need the old private key, which is why enable stops when a pair exists.
  return db.exec(
      "INSERT OR REPLACE INTO backup_keys (id, public_key, private_key_wrapped, created_at) "
      "VALUES (1, ?1, ?2, ?3)",
      Blob{pub}, Blob{*sealed}, time::now_rfc3339());
}

Result<bool> has_keys(Db& db) {
  TRY(auto n, db.one<std::int64_t>("SELECT count(*) FROM backup_keys"));
  return n.value_or(0) > 0;
}

Result<KeyPair> load_key_pair(Db& db) {
  TRY(Stmt st, db.prepare("SELECT public_key, private_key_wrapped FROM backup_keys WHERE id = 1"));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::conflict(std::string(kNotEnabled)));
  auto pub = st.blob(0);
  // The size must be checked before the copy, which would otherwise run past the 32-byte array.
  if (pub.size() != 32) return fail(CoreError::internal("bad backup public key"));
  KeyPair pair;
  std::copy(pub.begin(), pub.end(), pair.public_key.begin());
  pair.private_wrapped = st.blob(1);
  return pair;
}

Status enable(Db& db, const Actor& actor, std::string_view password) {
  if (actor.role != Role::Owner)
    return fail(CoreError::permission_denied(permissions::Permission::ManageSettings));
  TRY(bool on, has_keys(db));
  // Already on counts as success, and the password is not looked at in that case.
  if (on) return {};
  // Unlocked before the transaction begins, so whatever a wrong password leaves on the lockout
  // does not depend on this transaction.
  TRY(auth::Key data_key, auth::unlock_with_password(db, actor, password));
  // Clears the data key on each way out from here on, the early returns hidden in TRY included.
  struct Wipe {
    auth::Key& k;
    ~Wipe() { OPENSSL_cleanse(k.data(), k.size()); }
  } wipe{data_key};
  TRY(auto tx, db.begin());
  TRY(store_key_pair(db, data_key));
  TRY(audit::record(db, actor, "backup.enabled", "backup", "", json::object()));
  return tx.commit();
}

// Stops where enable would stop, so no Argon2 run is spent on a call that will not use one. A
// failed read also ends it quietly; enable meets that error itself.
void prepare_enable(Db& reader, const Actor& actor, std::string_view password) {
  if (actor.role != Role::Owner) return;
  if (auto on = has_keys(reader); !on || *on) return;
  auth::prepare_unlock_with_password(reader, password);
}

std::optional<std::filesystem::path> database_folder(Db& db) {
  if (!db) return std::nullopt;
  // SQLite gives null or an empty name for a database that lives in memory or in a temporary file.
  const char* file = sqlite3_db_filename(db.raw(), "main");
  if (!file || !*file) return std::nullopt;
  std::filesystem::path p(file);
  if (!p.has_parent_path()) return std::nullopt;
  return p.parent_path();
}

Result<std::filesystem::path> resolve_folder(Db& db, const std::filesystem::path& data_folder) {
  TRY(auto configured, settings::get(db, "backup.folder"));
  // A value of spaces alone counts as not set and falls through to the default.
  if (configured && !text::trim(*configured).empty()) return std::filesystem::path(*configured);
  return data_folder / "backups";
}

Result<KeysFile> current_keys_file(Db& db) {
  // Read first, so a shop without backups gets the kNotEnabled conflict before anything else is
  // loaded.
  TRY(KeyPair pair, load_key_pair(db));
  TRY(auto profile, shop::load_profile(db));
  TRY(auto envelope, auth::export_key_envelope(db));
  return KeysFile{1, profile.name, hex(pair.public_key), hex(pair.private_wrapped),
                  std::move(envelope)};
}

void export_keys_file(Db& db) {
  try {
    auto data_folder = database_folder(db);
    if (!data_folder) return;
    auto folder = resolve_folder(db, *data_folder);
    if (!folder) return;
    export_keys_file(db, *folder);
  } catch (...) {
  }
}

void export_keys_file(Db& db, const std::filesystem::path& folder) {
  try {
    auto file = current_keys_file(db);
    if (!file) return;
    auto bytes = write_keys_json(*file);
    if (!bytes) return;
    // The folder may be on a slow USB stick: looked at and written once the
    // mutex is let go.
    db::after_mutex_rewrite((folder / kKeysFileName).string(),
                            [folder, bytes = std::move(*bytes)] {
                              // The error_code form turns an unplugged or unreadable folder into a
                              // plain false instead of an exception.
                              std::error_code ec;
                              if (!std::filesystem::is_directory(folder, ec)) return;
                              // Only over a keys file of the program's: what else stands
                              // there is logged and left alone, and the backup goes on.
                              (void)db::write_kept_file(folder / kKeysFileName, bytes, [](std::string_view kept) {
                                return read_keys_json(kept).has_value();
                              });
                            });
  } catch (...) {
    // The keys file is a convenience copy; its failure must not reach the caller.
  }
}

std::optional<KeysFile> read_keys_file(const std::filesystem::path& folder) {
  const auto kept = db::read_kept_file(folder / kKeysFileName);
  // Any state but Read gives none, so callers cannot tell a missing file from one that could not
  // be read.
  if (kept.state != db::KeptState::Read) return std::nullopt;
  return read_keys_json(kept.bytes);
}

}  // namespace tarvo::backup
