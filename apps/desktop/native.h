// apps/desktop/native.h
//
// The desktop services the API calls, on Linux: CUPS queues for the printer
// list and raw receipt jobs, the desktop's default handlers for links and
// folders, a GTK folder picker, the front end's embedded files, and disk
// probes read from /sys. The network-profile and firewall questions have no
// Linux answer and stay undetermined.
//
// The bridges keep no state; any HTTP worker may call them at once. GTK is
// touched only on the main thread: the folder picker hands its work to the
// main loop and waits for the answer there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "api/frame/lib.h"
#include "apps/desktop/assets.h"
#include "apps/desktop/shell.h"

namespace tarvo::native {

inline constexpr std::size_t kPrintPiece = 65536;
inline constexpr std::string_view kJobName = "Tarvo Zemil receipt";

// Writes bytes in pieces of at most `piece` bytes; `write` answers how many
// it took (0 = failure), and the next piece starts right after them. False
// on a failed write.
bool write_in_pieces(std::span<const std::uint8_t> bytes, std::size_t piece,
                     const std::function<std::size_t(std::span<const std::uint8_t>)>& write);

class CupsPrinters : public api::PrinterBridge {
 public:
  std::expected<std::vector<std::string>, api::Failure> list_printers() override;
  std::expected<void, api::Failure> print_raw(const std::string& printer,
                                              std::span<const std::uint8_t> bytes) override;
};

// Links and folders through the desktop's default handler; the folder
// picker as a GTK dialog on the main loop (which must be running), all
// through the window module.
class GtkDesktop : public api::DesktopBridge {
 public:
  explicit GtkDesktop(const shell::Module& shell) : shell_(shell) {}
  std::expected<void, api::Failure> open_url(const std::string& url) override;
  std::expected<void, api::Failure> reveal_path(const std::filesystem::path& path) override;
  std::expected<std::optional<std::filesystem::path>, api::Failure> pick_backup_folder() override;

 private:
  const shell::Module& shell_;
};

// The embedded front end for the shop network's browsers: the stored Brotli
// stream as it is to a browser that takes it, else the file decompressed
// once and kept; nothing is compressed or decompressed per request. Any
// thread may call.
class EmbeddedWebAssets : public api::WebAssets {
 public:
  explicit EmbeddedWebAssets(const assets::Table& table);
  std::optional<api::Asset> asset(std::string_view path, bool brotli_ok) override;

 private:
  struct Plain {
    std::once_flag once;
    std::optional<std::string> bytes;  // none for a payload that does not decompress
    std::string media_type;
  };
  const Plain& plain(std::size_t index);

  const assets::Table& table_;
  std::unique_ptr<Plain[]> plain_;
};

// The physical disks under a block device, found through /sys (partitions
// climb to their disk, device-mapper and md volumes to their members).
// Empty when the device is not a block device (tmpfs, overlay, network).
std::set<std::string> disks_of_device(const std::filesystem::path& sys_root, dev_t device);
// Yes when any of the disks is removable or sits on USB; none for no disks.
std::optional<bool> disks_removable(const std::filesystem::path& sys_root,
                                    const std::set<std::string>& disks);
// The device of the path's nearest existing ancestor.
std::optional<dev_t> device_of_nearest(const std::filesystem::path& path);

class SysfsDisks : public api::DiskProbe {
 public:
  explicit SysfsDisks(std::filesystem::path sys_root = "/sys") : sys_(std::move(sys_root)) {}
  // Any physical disk in common; undetermined falls back to comparing the
  // file systems' devices.
  std::optional<bool> same_disk(const std::filesystem::path& a,
                                const std::filesystem::path& b) override;
  std::optional<bool> is_removable(const std::filesystem::path& path) override;

 private:
  std::filesystem::path sys_;
};

}  // namespace tarvo::native
