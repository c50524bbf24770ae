/*
 * Gives a desktop app its Linux side: raw printing through CUPS, opening links and folders through
 * a shell object, serving embedded web files, and telling which physical disks hold a path.
 * Failures travel back as values, an unexpected failure or an empty optional, and the CUPS
 * connection lives only as long as one call. Web files are unpacked on first request and kept for
 * later ones. Disk questions run in stages: path to device number, device number to sysfs node,
 * node to the names of whole disks, which are then compared or checked for being removable.
 */
#include "apps/desktop/native.h"

#include <cups/cups.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <memory>

namespace tarvo::native {

namespace fs = std::filesystem;

// Advances by what the sink reports, not by what was offered: 10 bytes with a piece of 4 go out as
// 4, 4, 2, but if the first call takes 3, the next starts at offset 3. Empty input succeeds
// without calling the sink.
bool write_in_pieces(std::span<const std::uint8_t> bytes, std::size_t piece,
                     const std::function<std::size_t(std::span<const std::uint8_t>)>& write) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t n = std::min(piece, bytes.size() - at);
    std::size_t took = write(bytes.subspan(at, n));
    // Zero would loop forever, and a count above n would push the offset past the data. A piece
    // size of 0 also ends here, since n is then 0.
    if (took == 0 || took > n) return false;
    at += took;
  }
  return true;
}

// ---- CUPS ------------------------------------------------------------------

namespace {

// Connection to the CUPS server with bounded connect and read times, so a
// hung scheduler never holds an HTTP worker for long.
struct Cups {
  http_t* http = nullptr;
  Cups() {
    http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000,
                        nullptr);
    if (http) httpSetTimeout(http, 15.0, nullptr, nullptr);
  }
  ~Cups() {
    if (http) httpClose(http);
  }
  // Owns the connection, and a copy would close it a second time.
  Cups(const Cups&) = delete;
  Cups& operator=(const Cups&) = delete;
};

std::string cups_error() {
  const char* s = cupsLastErrorString();
  return s && *s ? s : "unknown error";
}

}  // namespace

// Instances are listed as "printer/instance", so a queue "lab" with an instance "draft" yields
// "lab/draft". Having no printers gives an empty list, not a failure.
std::expected<std::vector<std::string>, api::Failure> CupsPrinters::list_printers() {
  Cups c;
  if (!c.http) return std::unexpected("CUPS: " + cups_error());
  cups_dest_t* dests = nullptr;
  int n = cupsGetDests2(c.http, &dests);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    std::string name = dests[i].name ? dests[i].name : "";
    if (dests[i].instance) name += "/" + std::string(dests[i].instance);
    names.push_back(std::move(name));
  }
  cupsFreeDests(n, dests);
  return names;
}

// Order matters: create the job, start its document, send the data, finish the document. Once the
// job exists, a failure to start or send cancels it, so no partial job stays queued.
std::expected<void, api::Failure> CupsPrinters::print_raw(const std::string& printer,
                                                          std::span<const std::uint8_t> bytes) {
  Cups c;
  if (!c.http) return std::unexpected("CUPS: " + cups_error());
  const std::string title(kJobName);
  int job = cupsCreateJob(c.http, printer.c_str(), title.c_str(), 0, nullptr);
  if (job == 0) return std::unexpected("cupsCreateJob: " + cups_error());
  if (cupsStartDocument(c.http, printer.c_str(), job, title.c_str(), CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE) {
    // The text is taken before the cancel, because that call sets the last CUPS error anew.
    std::string err = "cupsStartDocument: " + cups_error();
    cupsCancelJob2(c.http, printer.c_str(), job, 0);
    return std::unexpected(err);
  }
  // The sink is all or nothing: a piece counts as taken in full or as 0, which stops the loop.
  bool written = write_in_pieces(bytes, kPrintPiece, [&](std::span<const std::uint8_t> p) {
    return cupsWriteRequestData(c.http, reinterpret_cast<const char*>(p.data()), p.size()) ==
                   HTTP_STATUS_CONTINUE
               ? p.size()
               : 0;
  });
  if (!written) {
    std::string err = "cupsWriteRequestData: " + cups_error();
    // Ends the open document request first, so the cancel can use the same connection.
    cupsFinishDocument(c.http, printer.c_str());
    cupsCancelJob2(c.http, printer.c_str(), job, 0);
    return std::unexpected(err);
  }
  // The successful IPP codes run from 0 up to this one, so only greater values are errors.
  if (cupsFinishDocument(c.http, printer.c_str()) > IPP_STATUS_OK_CONFLICTING) {
    return std::unexpected("cupsFinishDocument: " + cups_error());
  }
  return {};
}

// ---- links, folders, folder picker ----------------------------------------

std::expected<void, api::Failure> GtkDesktop::open_url(const std::string& url) {
  // The URL goes to the handler as one argument; control characters could
  // still split it in a handler's own command line, so they are refused.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return std::unexpected(api::Failure("invalid address"));
  }
  return shell_.launch_uri(url);
}

std::expected<void, api::Failure> GtkDesktop::reveal_path(const fs::path& path) {
  auto uri = shell_.file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  return shell_.launch_uri(*uri);
}

std::expected<std::optional<fs::path>, api::Failure> GtkDesktop::pick_backup_folder() {
  return shell_.pick_folder("اختار فولدر النسخ الاحتياطي");
}

// ---- front-end files -------------------------------------------------------

EmbeddedWebAssets::EmbeddedWebAssets(const assets::Table& table)
    : table_(table), plain_(std::make_unique<Plain[]>(table.entries.size())) {}

// Concurrent first requests for one file wait for a single unpacking, and later ones reuse it. A
// file that fails to unpack stays empty and is not tried again.
const EmbeddedWebAssets::Plain& EmbeddedWebAssets::plain(std::size_t index) {
  Plain& p = plain_[index];
  std::call_once(p.once, [&] {
    const auto& e = table_.entries[index];
    p.bytes = assets::get(table_, e.key);
    if (p.bytes) p.media_type = assets::content_type(*p.bytes, e.key);
  });
  return p;
}

std::optional<api::Asset> EmbeddedWebAssets::asset(std::string_view path, bool brotli_ok) {
  const assets::Entry* e = assets::lookup(table_, "/" + std::string(path));
  if (!e) return std::nullopt;
  // The type is sniffed from the file itself, so the first request of a
  // file decompresses it once whatever the browser takes.
  const Plain& p = plain(static_cast<std::size_t>(e - table_.entries.data()));
  if (!p.bytes) return std::nullopt;
  api::Asset a;
  a.media_type = p.media_type;
  if (brotli_ok) {
    a.stored = std::string_view(reinterpret_cast<const char*>(e->payload.data()), e->payload.size());
    a.brotli = true;
  } else {
    a.stored = *p.bytes;
  }
  return a;
}

// ---- disks -----------------------------------------------------------------

namespace {

std::string read_line(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// Stacked devices, such as LVM or RAID, are followed down through "slaves" to what they sit on. A
// partition counts as its parent: ".../sda/sda1" gives "sda". The depth limit bounds the
// recursion, and a branch beyond it adds nothing.
void collect_disks(const fs::path& node, std::set<std::string>& out, int depth) {
  std::error_code ec;
  if (depth > 8) return;
  fs::path slaves = node / "slaves";
  bool had_slaves = false;
  if (fs::is_directory(slaves, ec)) {
    for (const auto& s : fs::directory_iterator(slaves, ec)) {
      fs::path real = fs::canonical(s.path(), ec);
      if (ec) continue;
      // Set only for a link that resolved; if none does, the node itself is recorded.
      had_slaves = true;
      collect_disks(real, out, depth + 1);
    }
  }
  if (had_slaves) return;
  if (fs::exists(node / "partition", ec)) {
    out.insert(node.parent_path().filename().string());
  } else {
    out.insert(node.filename().string());
  }
}

}  // namespace

std::set<std::string> disks_of_device(const fs::path& sys_root, dev_t device) {
  std::set<std::string> out;
  std::error_code ec;
  fs::path link = sys_root / "dev" / "block" /
                  (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
  fs::path real = fs::canonical(link, ec);
  // Filesystems without a block device of their own, such as tmpfs, have no link here and give an
  // empty set.
  if (ec) return out;
  collect_disks(real, out, 0);
  return out;
}

// One removable disk is enough for true; no known disks means no answer, not false.
std::optional<bool> disks_removable(const fs::path& sys_root, const std::set<std::string>& disks) {
  if (disks.empty()) return std::nullopt;
  for (const auto& d : disks) {
    fs::path node = sys_root / "block" / d;
    if (read_line(node / "removable") == "1") return true;
    std::error_code ec;
    fs::path real = fs::canonical(node, ec);
    // USB hard drives often report 0 in "removable", so the resolved device path is searched for a
    // USB bus as well.
    if (!ec && real.string().find("/usb") != std::string::npos) return true;
  }
  return false;
}

// Lets a folder that does not exist yet be judged: for /mnt/b/new/x with only /mnt/b present, the
// device of /mnt/b is returned. The path is made absolute so that the climb ends at the root.
std::optional<dev_t> device_of_nearest(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return st.st_dev;
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
}

std::optional<bool> SysfsDisks::same_disk(const fs::path& a, const fs::path& b) {
  auto da = device_of_nearest(a);
  auto db = device_of_nearest(b);
  if (da && db) {
    auto disks_a = disks_of_device(sys_, *da);
    auto disks_b = disks_of_device(sys_, *db);
    if (!disks_a.empty() && !disks_b.empty()) {
      for (const auto& d : disks_a) {
        // One shared disk is enough: {sda, sdb} and {sdb} match, as do two partitions of sda.
        if (disks_b.contains(d)) return true;
      }
      return false;
    }
  }
  // Reached when either side has no known device or disk, so an empty set is never taken as
  // "different disks".
  return api::DiskProbe::same_disk(a, b);
}

std::optional<bool> SysfsDisks::is_removable(const fs::path& path) {
  auto d = device_of_nearest(path);
  if (!d) return std::nullopt;
  return disks_removable(sys_, disks_of_device(sys_, *d));
}

}  // namespace tarvo::native
