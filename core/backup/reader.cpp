/*
 * Reads backup containers, from a quick look at the header to full decryption, and takes in
 * uploaded ones. read_file_header supplies the header and the payload's offset, unlock_key turns
 * that header and a password or recovery code into the file key, and unlock_to_file streams the
 * payload out with both; unlock_file does the same in memory. Uploads are written under a
 * generated id and then checked by verify_file, which scan_folder also uses to pick out the
 * backups in a folder. Names and ids given by callers are checked before they become paths.
 */
#include "core/backup/reader.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/backup/folders.h"
#include "core/base/stop.h"

namespace tarvo::backup {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMissingFile = "ملف النسخة مش موجود.";
constexpr std::string_view kOtherShop =
    "النسخة دي من محل تاني أو من تجهيز تاني للبرنامج، ومش بتتفتح بالمفاتيح دي.";
constexpr std::string_view kWrongPassword =
    "كلمة السر غلط. لو اتغيّرت بعد النسخة دي، جرّب الكلمة القديمة أو كود الاسترجاع.";
constexpr std::string_view kWrongCode = "كود الاسترجاع غلط. اتأكد إنك كاتبه زي الورقة بالظبط.";
constexpr std::string_view kKeyMismatch = "مفتاح النسخة دي مش مطابق. النسخة باظت.";
constexpr std::string_view kNoUpload = "الملف المرفوع مش موجود. ارفعه تاني.";
constexpr std::string_view kNotInFolder = "النسخة دي مش موجودة في فولدر النسخ.";


// A file read with retries of interrupted reads.
class FileIn {
 public:
  // Opening cannot report failure from here, so callers ask ok() before reading.
  explicit FileIn(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileIn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // How many bytes were read (less only at the end), or an error.
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> out) {
    // One system read may return less than asked before the end of the file: a request for 12
    // bytes can arrive as 5 and then 7.
    std::size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::read(fd_, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(last_errno());
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }
  bool seek(std::uint64_t at) { return ::lseek(fd_, static_cast<off_t>(at), SEEK_SET) >= 0; }
  // Asks the open descriptor, not the path, so the answer concerns the file being read even if the
  // name now points elsewhere.
  std::optional<std::uint64_t> size() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }
  bool is_regular() const {
    struct stat st{};
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }

 private:
  int fd_ = -1;
};

std::string file_name_text(const fs::path& p) {
  return p.has_filename() ? path_text(p.filename()) : std::string();
}

BackupFileInfo info_of(const fs::path& path, std::uint64_t size, const Header& h) {
  return BackupFileInfo{file_name_text(path), size,     h.created_at, h.kind, h.shop_name,
                        h.schema_version,     h.app_version, h.counts};
}

}  // namespace

// Stops after the header, so its cost does not grow with the payload, and success says nothing
// about whether the payload decrypts.
Result<FileHeader> read_file_header(const fs::path& path) {
  FileIn in(path);
  // A folder opens on Linux; it is no backup file either.
  if (!in.ok() || !in.is_regular()) return fail(CoreError::not_found(std::string(kMissingFile)));
  std::uint8_t pre[kPreamble];
  auto got = in.read(pre);
  if (!got || *got != kPreamble) return fail(not_a_backup());
  if (std::memcmp(pre, kMagic.data(), kMagic.size()) != 0) return fail(not_a_backup());
  // Four length bytes, lowest first: 2C 01 00 00 is 0x2C + 1 × 256 = 300.
  std::uint64_t n = std::uint64_t(pre[8]) | std::uint64_t(pre[9]) << 8 |
                    std::uint64_t(pre[10]) << 16 | std::uint64_t(pre[11]) << 24;
  // Checked before the buffer is allocated; four bytes could otherwise ask for almost 4 GiB.
  if (n > kMaxHeaderBytes) return fail(not_a_backup());
  // The parser gets the preamble and header joined again, with an empty payload behind them.
  Bytes file(kPreamble + n);
  std::copy_n(pre, kPreamble, file.begin());
  auto rest = in.read(std::span(file.data() + kPreamble, n));
  if (!rest || *rest != n) return fail(not_a_backup());
  TRY(ParsedBackup parsed, parse_container(file));
  FileHeader fh;
  fh.header = std::move(parsed.header);
  fh.header_bytes = std::move(parsed.header_bytes);
  // With a 300-byte header the payload starts at 12 + 300 = 312.
  fh.payload_offset = kPreamble + n;
  fh.file_size = in.size().value_or(0);
  return fh;
}

Result<BackupFileInfo> verify_file(const fs::path& path) {
  TRY(FileHeader fh, read_file_header(path));
  return info_of(path, fh.file_size, fh.header);
}

// Follows a chain of keys: the secret opens an envelope, its data key opens the backup private
// key, that key and the file's ephemeral public key give a shared secret, and the key derived from
// it opens the file key. Each secret step is wiped once it has been used.
Result<Key32> unlock_key(const Header& header, const auth::Secret& secret,
                         const std::vector<auth::KeyEnvelope>& candidates, bool* opened_any) {
  auto sealed_private = auth::from_hex(header.backup_private_wrapped);
  if (!sealed_private) return fail(not_a_backup());
  std::vector<const auth::KeyEnvelope*> walk;
  for (const auto& c : candidates) walk.push_back(&c);
  // The envelope stored in the file comes last, so a secret that opens none of the candidates can
  // still open the backup by its own envelope.
  walk.push_back(&header.keys);
  bool opened = false;
  std::optional<auth::Bytes> priv;
  for (const auto* envelope : walk) {
    auto data_key = auth::open_envelope(*envelope, secret);
    if (!data_key) continue;
    // An opened envelope does not end the walk: its data key may belong to another setup and fail
    // on this private key, so the next one is tried.
    opened = true;
    priv = auth::open(*data_key, *sealed_private);
    OPENSSL_cleanse(data_key->data(), data_key->size());
    if (priv) break;
  }
  // Set before the failure return, so the caller learns whether the secret fitted an envelope even
  // when no key comes back.
  if (opened_any) *opened_any = opened;
  std::string field = secret.kind == auth::SecretKind::Password ? "password" : "code";
  if (!priv) {
    // An envelope that opened proves the secret right, so the backup is blamed; otherwise the
    // message names the password or the code.
    std::string_view message = opened ? kOtherShop
                               : secret.kind == auth::SecretKind::Password ? kWrongPassword
                                                                           : kWrongCode;
    return fail(error::validation_field_str(field, message));
  }
  Key32 private_key{};
  // The size is tested before the copy because a longer value would run past the 32-byte array.
  // The wipe comes before the return so that both outcomes get it.
  bool right_size = priv->size() == 32;
  if (right_size) std::copy(priv->begin(), priv->end(), private_key.begin());
  OPENSSL_cleanse(priv->data(), priv->size());
  if (!right_size) return fail(not_a_backup());
  // Each step runs only if the one before it decoded, so a single test of wrapped covers all three
  // fields, and eph and pub hold values below it.
  auto eph = hex_exact(header.ephemeral_public, 32);
  auto pub = eph ? hex_exact(header.backup_public, 32) : std::nullopt;
  auto wrapped = pub ? auth::from_hex(header.wrapped_file_key) : std::nullopt;
  if (!wrapped) {
    wipe(private_key);
    return fail(not_a_backup());
  }
  Key32 eph_key{}, pub_key{};
  std::copy(eph->begin(), eph->end(), eph_key.begin());
  std::copy(pub->begin(), pub->end(), pub_key.begin());
  auto shared = x25519(private_key, eph_key);
  wipe(private_key);
  // A low-order ephemeral key gives no shared secret: the file's key
  // material does not fit together.
  if (!shared) return fail(CoreError::conflict(std::string(kKeyMismatch)));
  Key32 kek = derive_file_kek(*shared, eph_key, pub_key);
  wipe(*shared);
  auto file_key = auth::open(kek, *wrapped);
  wipe(kek);
  if (!file_key) return fail(CoreError::conflict(std::string(kKeyMismatch)));
  if (file_key->size() != 32) {
    OPENSSL_cleanse(file_key->data(), file_key->size());
    return fail(not_a_backup());
  }
  // The returned key belongs to the caller, who has to wipe it after use as unlock_file does.
  Key32 out{};
  std::copy(file_key->begin(), file_key->end(), out.begin());
  OPENSSL_cleanse(file_key->data(), file_key->size());
  return out;
}

Result<std::pair<Header, Bytes>> unlock_file(std::span<const std::uint8_t> file,
                                             const auth::Secret& secret,
                                             const std::vector<auth::KeyEnvelope>& candidates) {
  TRY(ParsedBackup parsed, parse_container(file));
  TRY(Key32 file_key, unlock_key(parsed.header, secret, candidates));
  auto image = decrypt_payload(parsed.header, parsed.header_bytes, parsed.payload, file_key);
  // Wiped before the result is examined, so a failed decryption does not leave the key behind.
  wipe(file_key);
  if (!image) return fail(image.error());
  return std::pair{std::move(parsed.header), std::move(*image)};
}

// Decrypts piece by piece, so the payload need not fit in memory. On failure, whatever was already
// written stays at out for the caller to deal with.
Status unlock_to_file(const fs::path& backup, const FileHeader& fh, const Key32& file_key,
                      const fs::path& out) {
  FileIn in(backup);
  if (!in.ok()) return fail(internal_from_io(last_errno()));
  auto size = in.size();
  // The file is opened anew and may have shrunk since its header was read. Without the size test
  // the unsigned subtraction passed to open_stream could wrap to a huge length.
  if (!size || *size < fh.payload_offset || !in.seek(fh.payload_offset))
    return fail(internal_from_io(last_errno()));
  // The output is decrypted data, so a newly created file is open to its owner only; an existing
  // one is emptied first.
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(internal_from_io(last_errno()));
  Reader read = [&](std::span<std::uint8_t> buf) -> Result<std::size_t> {
    auto n = in.read(buf);
    if (!n) return fail(internal_from_io(n.error()));
    return *n;
  };
  Sink write = [&](std::span<const std::uint8_t> b) -> Status {
    while (!b.empty()) {
      ssize_t n = ::write(fd, b.data(), b.size());
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes counts as a failure, or the loop could spin without progress.
      if (n <= 0) return fail(internal_from_io(last_errno()));
      b = b.subspan(static_cast<std::size_t>(n));
    }
    return {};
  };
  auto st = open_stream(fh.header, fh.header_bytes, read, *size - fh.payload_offset, file_key, write);
  // Closing can bring up a delayed write error, which is reported only when the stream itself
  // succeeded, so the first error is kept.
  if (::close(fd) != 0 && st) return fail(internal_from_io(last_errno()));
  return st;
}

Result<std::filesystem::path> uploaded_file_path(const fs::path& data_folder, std::string_view id) {
  // Sixteen hex digits leave no room for a separator or dots, so the id cannot lead out of the
  // work folder.
  bool ok = id.size() == 16;
  for (char c : id) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
  if (!ok) return fail(CoreError::not_found(std::string(kNoUpload)));
  std::string lower(id);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Creates the work folder when needed but does not look for the file: a well-formed id gets a
  // path whether or not it was uploaded.
  TRY(fs::path dir, temp_folder(data_folder));
  return dir / ("upload-" + lower + ".vorlx");
}

Result<std::pair<std::string, BackupFileInfo>> store_upload(const fs::path& data_folder,
                                                            std::span<const std::uint8_t> bytes) {
  // Bytes already in memory are parsed first, so junk is refused before a file exists.
  TRY(parse_container(bytes));
  return store_upload_stream(data_folder, [&](const UploadWriter& write) {
    return write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  });
}

Result<std::pair<std::string, BackupFileInfo>> store_upload_stream(const fs::path& data_folder,
                                                                   const UploadFeed& feed) {
  TRY(auth::Bytes raw, auth::random_bytes(8));
  std::string id = hex_lower(raw);
  TRY(fs::path path, uploaded_file_path(data_folder, id));
  // O_EXCL makes a clash with an existing id fail instead of overwriting that upload.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(internal_from_io(last_errno()));
  std::error_code write_error;
  // Returns false on a stop request or a failed write, and write_error tells the two apart
  // afterwards.
  UploadWriter write = [&](std::string_view piece) {
    // The program stops: the upload ends here, its file removed.
    if (stop::requested()) return false;
    while (!piece.empty()) {
      ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_error = last_errno();
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  bool whole = feed(write);
  if (::close(fd) != 0 && !write_error) write_error = last_errno();
  auto drop = [&] {
    std::error_code ignore;
    fs::remove(path, ignore);
  };
  // Looked at before whole, because a failed write also makes the writer return false and the
  // disk's error is the more exact answer.
  if (write_error) {
    drop();
    return fail(internal_from_io(write_error));
  }
  if (!whole) {
    drop();
    return fail(tarvo::error::validation_field_str("file", std::string(kUploadBroken)));
  }
  // Only now is the content judged, from the file as it stands on disk; a refused one is removed.
  auto info = verify_file(path);
  if (!info) {
    drop();
    return fail(info.error());
  }
  return std::pair{id, std::move(*info)};
}

bool bare_backup_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // "\" is an ordinary character on Linux, but a name holding one is a
  // path somewhere else: refused like a separator.
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  // System calls end a path at the first zero byte, so "a\0.vorlx" would pass the suffix test and
  // then open "a".
  if (name.find('\0') != std::string_view::npos) return false;
  return name.ends_with(".vorlx");
}

Result<fs::path> file_in_folder(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  if (bare_backup_name(name)) {
    auto p = folder / std::string(name);
    if (fs::is_regular_file(p, ec)) return p;
  }
  // A bad name and an absent file get the same answer.
  return fail(CoreError::not_found(std::string(kNotInFolder)));
}

Result<fs::path> local_file_path(Db& db, const fs::path& data_folder, std::string_view name) {
  TRY(fs::path folder, resolve_folder(db, data_folder));
  return file_in_folder(folder, name);
}

std::vector<std::pair<fs::path, BackupFileInfo>> scan_folder(const fs::path& folder) {
  std::vector<std::pair<fs::path, BackupFileInfo>> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    // The extension is the part after the last dot, so an unfinished "x.vorlx.partial" is skipped
    // here.
    if (p.extension() != ".vorlx") continue;
    auto info = verify_file(p);
    // A file that fails the check is left out without an error, so one damaged backup does not
    // hide the rest.
    if (info) out.emplace_back(p, std::move(*info));
  }
  // Comparing the text compares the times as long as they share the fixed form with the year
  // first: "2026-03-01…" sorts ahead of "2026-02-01…". Equal times keep the order the folder gave.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.second.created_at > b.second.created_at;
  });
  return out;
}

}  // namespace tarvo::backup
