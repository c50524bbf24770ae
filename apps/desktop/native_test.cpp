/*
 * Checks the desktop bridges and the window module's pure helpers without a printer, a dialog or a
 * window. Printing runs against a recording callback and a refused CUPS address, disk lookup
 * against a temporary tree shaped like /sys, and file naming against a temporary folder. The
 * navigation and boot record cases compare plain strings, since the page and the person at the
 * desk depend on their exact form. Tests share no objects, but the CUPS one changes the process
 * environment and has to put it back.
 */
#include "apps/desktop/native.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "apps/desktop/window.h"
#include "testing/temp_dir.h"

namespace {

using namespace tarvo;
namespace fs = std::filesystem;

TEST(PrintPieces, ShortWritesContinueRightAfterTheLastByteTaken) {
  std::vector<std::uint8_t> job(150000);
  // 31 is odd, so the pattern repeats only every 256 bytes and a wrong resume point shows in the
  // contents. Byte 1000 holds 24 while byte 65536 holds 0, so going on after the piece offered
  // instead of the bytes taken would not match.
  for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<std::uint8_t>(i * 31);
  std::vector<std::size_t> sizes;
  std::vector<std::uint8_t> got;
  bool first = true;
  ASSERT_TRUE(native::write_in_pieces(job, native::kPrintPiece, [&](auto piece) {
    sizes.push_back(piece.size());
    // The first call takes 1000 of the 65536 bytes offered, leaving 149000. Two full pieces then
    // leave 17928, hence four sizes, where full writes give three with 18928 last.
    std::size_t took = first ? 1000 : piece.size();
    first = false;
    got.insert(got.end(), piece.begin(), piece.begin() + static_cast<long>(took));
    return took;
  }));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{65536, 65536, 65536, 17928}));
  EXPECT_EQ(got, job);

  sizes.clear();
  ASSERT_TRUE(native::write_in_pieces(job, native::kPrintPiece, [&](auto p) {
    sizes.push_back(p.size());
    return p.size();
  }));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{65536, 65536, 18928}));

  int calls = 0;
  // Zero taken ends the job at once: a retry would raise the count, and retrying a writer that
  // keeps answering 0 would not end.
  EXPECT_FALSE(native::write_in_pieces(job, native::kPrintPiece, [&](auto) {
    ++calls;
    return std::size_t{0};
  }));
  EXPECT_EQ(calls, 1);
  // An empty job succeeds even with a writer that answers 0, so the writer's answer must not
  // decide the result when there is nothing to send.
  EXPECT_TRUE(native::write_in_pieces({}, native::kPrintPiece, [](auto) { return std::size_t{0}; }));
}

TEST(CupsPrinters, AnUnreachableServerIsAnErrorTextNotACrash) {
  const char* old = std::getenv("CUPS_SERVER");
  // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards the pointer
  // serves only to tell an unset variable from an empty one.
  std::string saved = old ? old : "";
  // Port 1 on loopback refuses at once.
  setenv("CUPS_SERVER", "127.0.0.1:1", 1);
  native::CupsPrinters p;
  auto list = p.list_printers();
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().starts_with("CUPS: ")) << list.error();
  std::vector<std::uint8_t> bytes{0x1B, 0x40};
  auto job = p.print_raw("receipt", bytes);
  ASSERT_FALSE(job);
  EXPECT_TRUE(job.error().starts_with("CUPS: ")) << job.error();
  if (old) setenv("CUPS_SERVER", saved.c_str(), 1);
  else unsetenv("CUPS_SERVER");
}

// A small /sys: sda with two partitions, a USB stick sdb, a removable-flag
// card mmcblk0, and a device-mapper volume over sda2.
struct FakeSys {
  // Must stay above root: members are initialised in declaration order and root reads the path
  // from dir.
  tarvo::testing::TempDir dir;
  fs::path root = dir.path();
  void file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
  }
  // Mirrors /sys/dev/block, where a link named major:minor leads to the device's directory. This
  // is how a bare device number finds its place in the tree.
  void link(const std::string& devno, const fs::path& target) {
    fs::create_directories(root / "dev/block");
    fs::create_directory_symlink(target, root / "dev/block" / devno);
  }
  FakeSys() {
    fs::path pci = root / "devices/pci0000:00/0000:00:17.0/ata1/host0/block";
    fs::path usb = root / "devices/pci0000:00/usb1/1-1/host6/block";
    file(pci / "sda/removable", "0");
    file(pci / "sda/sda1/partition", "1");
    file(pci / "sda/sda2/partition", "2");
    // The stick's own flag says 0, as many USB disks report, so the expected yes for 8:17 can come
    // only from the usb1 part of its path. The mmcblk0 card is the opposite case: flag 1 and no
    // USB in the path.
    file(usb / "sdb/removable", "0");
    file(usb / "sdb/sdb1/partition", "1");
    file(root / "devices/platform/mmc/block/mmcblk0/removable", "1");
    file(root / "devices/platform/mmc/block/mmcblk0/mmcblk0p1/partition", "1");
    file(root / "devices/virtual/block/dm-0/dm/name", "root");
    fs::create_directories(root / "devices/virtual/block/dm-0/slaves");
    // The volume's member is a partition, not a disk, so the lookup needs both kinds of step:
    // 253:0 leads to dm-0, its slave is sda2, and sda2 climbs to sda.
    fs::create_directory_symlink(pci / "sda/sda2", root / "devices/virtual/block/dm-0/slaves/sda2");
    fs::create_directories(root / "block");
    // disks_removable is given bare names such as sda. These links lead from a name back to the
    // full device path, where the bus can be seen.
    fs::create_directory_symlink(pci / "sda", root / "block/sda");
    fs::create_directory_symlink(usb / "sdb", root / "block/sdb");
    fs::create_directory_symlink(root / "devices/platform/mmc/block/mmcblk0", root / "block/mmcblk0");
    fs::create_directory_symlink(root / "devices/virtual/block/dm-0", root / "block/dm-0");
    link("8:1", pci / "sda/sda1");
    link("8:2", pci / "sda/sda2");
    link("8:0", pci / "sda");
    link("8:17", usb / "sdb/sdb1");
    link("179:1", root / "devices/platform/mmc/block/mmcblk0/mmcblk0p1");
    link("253:0", root / "devices/virtual/block/dm-0");
  }
};

TEST(DiskProbe, BlockDevicesClimbToTheirPhysicalDisk) {
  FakeSys sys;
  struct Case {
    unsigned maj, min;
    std::set<std::string> disks;
    std::optional<bool> removable;
  } cases[] = {
      {8, 1, {"sda"}, false},       {8, 2, {"sda"}, false},        {8, 0, {"sda"}, false},
      {8, 17, {"sdb"}, true},       {179, 1, {"mmcblk0"}, true},   {253, 0, {"sda"}, false},
      {0, 45, {}, std::nullopt},  // tmpfs, overlay and the like have no block device
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maj) + ":" + std::to_string(c.min));
    // An empty set must stay distinct from a fixed disk: 0:45 has no link here, gives no disks,
    // and so ends as undetermined rather than false.
    auto disks = native::disks_of_device(sys.root, makedev(c.maj, c.min));
    EXPECT_EQ(disks, c.disks);
    EXPECT_EQ(native::disks_removable(sys.root, disks), c.removable);
  }
}

TEST(DiskProbe, MissingFoldersWalkUpToTheirNearestExistingParent) {
  tarvo::testing::TempDir dir;
  auto here = native::device_of_nearest(dir.path());
  ASSERT_TRUE(here);
  // Three levels are missing, so one step up is not enough. A backup folder can thus be judged
  // before it is created.
  EXPECT_EQ(native::device_of_nearest(dir / "not/yet/made"), here);
  // Uses the default root, the machine's real /sys, so the expectation below has to hold on
  // whatever storage runs the test.
  native::SysfsDisks disks;
  // On one file system the answer is yes whether or not /sys can name the disk.
  EXPECT_EQ(disks.same_disk(dir / "backups/new", dir.path()), std::optional<bool>(true));
}

TEST(Downloads, NamesNeverReplaceAnExistingFile) {
  tarvo::testing::TempDir dir;
  auto touch = [&](const char* n) { std::ofstream(dir / n) << "x"; };
  touch("report.xlsx");
  touch("report (2).xlsx");
  touch("data");
  touch("a.b.xlsx");
  touch(".hidden");
  // Numbering starts at 2 and goes on past taken names, so with (2) present the answer is (3).
  EXPECT_EQ(window::unique_path(dir / "report.xlsx"), dir / "report (3).xlsx");
  EXPECT_EQ(window::unique_path(dir / "fresh.xlsx"), dir / "fresh.xlsx");
  EXPECT_EQ(window::unique_path(dir / "data"), dir / "data (2)");
  // The number goes before the last extension only. A leading dot does not start an extension, so
  // .hidden gets its number at the end.
  EXPECT_EQ(window::unique_path(dir / "a.b.xlsx"), dir / "a.b (2).xlsx");
  EXPECT_EQ(window::unique_path(dir / ".hidden"), dir / ".hidden (2)");
  EXPECT_EQ(window::download_destination(dir.path(), ""), dir / "tarvo-zemil.xlsx");
  touch("tarvo-zemil.xlsx");
  EXPECT_EQ(window::download_destination(dir.path(), ""), dir / "tarvo-zemil (2).xlsx");
  // Only the last component of a suggested name counts: the folders are dropped, the file stays
  // inside dir, and the remaining report.xlsx is then numbered like any other.
  EXPECT_EQ(window::download_destination(dir.path(), "../../etc/report.xlsx"), dir / "report (3).xlsx");
  EXPECT_EQ(window::download_destination(dir.path(), "سجل.xlsx"), dir / "سجل.xlsx");
}

TEST(Navigation, OnlyTheShellsOwnOriginIsAllowed) {
  struct Case {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"tarvo://localhost/index.html", true},
      {"tarvo://localhost/", true},
      {"tarvo://localhost:99/x?y#z", true},
      {"blob:tarvo://localhost/0b6c-11", true},
      {"tarvo://evil.example/index.html", false},
      {"tarvo://localhost@evil.example/", false},
      {"tarvo://localhost.evil/", false},
      {"https://localhost/", false},
      {"http://127.0.0.1:7319/", false},
      {"https://wa.me/201001234567", false},
      {"blob:https://evil.example/1", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(window::allow_navigation(c.uri), c.allowed) << c.uri;
}

TEST(BootRecord, CompactWithModeOnlyInRecovery) {
  window::BootRecord b{7319, std::string(64, 'a'), false};
  EXPECT_EQ(window::boot_json(b), "{\"apiBase\":\"http://127.0.0.1:7319\",\"token\":\"" +
                                      std::string(64, 'a') + "\"}");
  b = {40123, "t", true};
  EXPECT_EQ(window::boot_json(b),
            R"({"apiBase":"http://127.0.0.1:40123","mode":"recovery","token":"t"})");
  // The same JSON is placed in the script as an object literal. Non-writable and non-configurable
  // keep page code from replacing the property, and freeze keeps its fields from being changed.
  EXPECT_EQ(window::boot_script(b),
            "Object.defineProperty(window, '__TARVO_BOOT__', { value: Object.freeze("
            R"({"apiBase":"http://127.0.0.1:40123","mode":"recovery","token":"t"})"
            "), writable: false, configurable: false });");
}

// Browsers do not send the fragment in a request, so the token stays out of the request line. The
// notice has to end with the address after a space, with nothing trailing that could be copied
// along with it.
TEST(BootRecord, TheMainDeviceAddressCarriesTheTokenInItsFragmentOnOneLine) {
  window::BootRecord b{40123, std::string(64, 'f'), false};
  EXPECT_EQ(window::main_device_address(b), "http://127.0.0.1:40123/#main=" + std::string(64, 'f'));
  const std::string notice = window::main_device_notice(b);
  EXPECT_EQ(notice.find('\n'), std::string::npos);
  EXPECT_TRUE(notice.ends_with(" " + window::main_device_address(b))) << notice;
}

TEST(BootRecord, TheRecoveryAddressCarriesTheRecoveryTokenInItsFragmentOnOneLine) {
  window::BootRecord b{40124, std::string(64, 'e'), true};
  // The fragment's key differs from the main device's, recovery instead of main, so the two kinds
  // of token can be told apart from the address alone.
  EXPECT_EQ(window::recovery_address(b), "http://127.0.0.1:40124/#recovery=" + std::string(64, 'e'));
  const std::string notice = window::recovery_notice(b);
  EXPECT_EQ(notice.find('\n'), std::string::npos);
  EXPECT_TRUE(notice.ends_with(" " + window::recovery_address(b))) << notice;
}

}  // namespace
