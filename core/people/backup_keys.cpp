#include "core/people/backup_keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/people/auth.h"
#include "core/shop/settings.h"
#include "core/shop/shop.h"

namespace tarvo::backup {
namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  text::hex_lower(bytes, out);
  return out;
}

}  // namespace

Status store_key_pair(Db& db, const std::array<std::uint8_t, 32>& data_key) {
  TRY(auth::Bytes priv, auth::random_bytes(32));
  std::array<std::uint8_t, 32> pub{};
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size());
  std::size_t pub_len = pub.size();
  bool ok = key && EVP_PKEY_get_raw_public_key(key, pub.data(), &pub_len) == 1 &&
            pub_len == pub.size();
  EVP_PKEY_free(key);
  if (!ok) {
    OPENSSL_cleanse(priv.data(), priv.size());
    return fail(CoreError::internal("X25519 key generation failed"));
  }
  auto sealed = auth::seal(data_key, priv);
  OPENSSL_cleanse(priv.data(), priv.size());
  if (!sealed) return fail(sealed.error());
  return db.exec(
      "INSERT OR REPLACE INTO backup_keys (id, public_key, private_key_wrapped, created_at) "
      "VALUES (1, ?1, ?2, ?3)",
      Blob{pub}, Blob{*sealed}, time::now_rfc3339());
}

Result<bool> has_keys(Db& db) {
  TRY(auto n, db.one<std::int64_t>("SELECT count(*) FROM backup_keys"));
  return n.value_or(0) > 0;
}

void export_keys_file(Db& db) {
  try {
    const char* file = sqlite3_db_filename(db.raw(), "main");
    if (!file || !*file) return;
    auto data_folder = std::filesystem::path(file).parent_path();

    auto pair = db.prepare("SELECT public_key, private_key_wrapped FROM backup_keys WHERE id = 1");
    if (!pair) return;
    auto row = pair->next();
    if (!row || !*row) return;
    std::string backup_public = hex(pair->blob(0));
    std::string backup_private = hex(pair->blob(1));

    auto configured = settings::get(db, "backup.folder");
    if (!configured) return;
    std::filesystem::path folder = configured->has_value() && !(*configured)->empty()
                                       ? std::filesystem::path(**configured)
                                       : data_folder / "backups";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return;

    auto profile = shop::load_profile(db);
    if (!profile) return;
    auto envelope = auth::export_key_envelope(db);
    if (!envelope) return;

    nlohmann::ordered_json keys;
    keys["updated_at"] = envelope->updated_at;
    keys["password_salt"] = envelope->password_salt;
    keys["data_key_password"] = envelope->data_key_password;
    keys["recovery_salt"] = envelope->recovery_salt;
    keys["data_key_recovery"] = envelope->data_key_recovery;
    nlohmann::ordered_json doc;
    doc["format"] = 1;
    doc["shop_name"] = profile->name;
    doc["backup_public"] = backup_public;
    doc["backup_private_wrapped"] = backup_private;
    doc["keys"] = std::move(keys);
    std::string bytes = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);

    std::ofstream out(folder / kKeysFileName, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  } catch (...) {
    // The keys file is a convenience copy; its failure must not reach the caller.
  }
}

}  // namespace tarvo::backup
