/*
 * Exercises the backup folder code against real temporary folders and a test shop. The first two
 * tests build small containers with backup_bytes, put them on disk and check which ones listing,
 * verifying and uploading accept. The settings test passes its input through save, with FixedProbe
 * answering the disk questions. The last test plants leftovers of interrupted runs beside files
 * that must stay, then runs the start-up clean-up.
 */
#include "core/backup/folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/backup/folders.h"
#include "core/backup/reader.h"
#include "core/shop/settings.h"
#include "testing/expect.h"
#include "testing/people.h"
#include "testing/shop.h"

namespace tarvo::backup {
namespace folder_test {
namespace fs = std::filesystem;

// A valid container with the given creation time (its payload is junk:
// listing and verifying never read it).
Bytes backup_bytes(const std::string& created_at, std::size_t header_pad = 0) {
  // Builds the layout read_file_header takes apart: magic, four length bytes, JSON header,
  // payload. header_pad lengthens the shop name, and each 'x' adds exactly one byte to the JSON.
  Header h;
  h.created_at = created_at;
  h.app_version = "1.1.1";
  h.shop_name = std::string(header_pad, 'x');
  h.keys = {"t", "00", "11", "22", "33"};
  std::string json = *write_header(h);
  Bytes out(kMagic.begin(), kMagic.end());
  // The length goes low byte first, as the reader expects: a JSON of 300 bytes gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(json.size() >> (8 * i)));
  out.insert(out.end(), json.begin(), json.end());
  out.insert(out.end(), 16, 0);
  return out;
}
void write(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// Fixed answers keep the disk checks independent of the machine that runs the tests.
struct FixedProbe : DiskProbe {
  std::optional<bool> same_disk(const fs::path&, const fs::path&) override { return false; }
  std::optional<bool> is_removable(const fs::path&) override { return true; }
};

TEST(BackupFiles, VerifyListAndFind) {
  testing::TempDir dir;
  write(dir / "b.vorlx", backup_bytes("2026-02-01T00:00:00.000Z"));
  write(dir / "a.vorlx", backup_bytes("2026-03-01T00:00:00.000Z"));
  // Carries a later date than a.vorlx, so it would head the list if the extension were matched
  // without regard to case.
  write(dir / "C.VORLX", backup_bytes("2026-04-01T00:00:00.000Z"));
  write(dir / "d.vorlx.partial", backup_bytes("2026-04-01T00:00:00.000Z"));
  std::ofstream(dir / "notes.vorlx") << "just text";
  auto cut = backup_bytes("2026-05-01T00:00:00.000Z");
  // Forty bytes leave the 12-byte preamble and only 28 bytes of JSON, fewer than the length field
  // announces, so the header read comes up short.
  cut.resize(40);
  write(dir / "cut.vorlx", cut);
  auto listed = scan_folder(dir.path());
  ASSERT_EQ(listed.size(), 2u);
  // Newest first: March comes before February.
  EXPECT_EQ(listed[0].second.file_name, "a.vorlx");
  EXPECT_EQ(listed[1].second.file_name, "b.vorlx");
  // A folder that does not exist lists as empty, not as an error.
  EXPECT_TRUE(scan_folder(dir / "none").empty());

  EXPECT_TRUE(testing::refused(verify_file(dir / "missing.vorlx")).is(ErrorKind::NotFound));
  EXPECT_TRUE(testing::refused(verify_file(dir / "cut.vorlx")).is(ErrorKind::Validation));
  // The header may be 1 MiB long, not a byte more.
  auto limit = backup_bytes("t", 0);
  // The 28 bytes around the JSON are 8 of magic, 4 of length and 16 of payload. If the unpadded
  // JSON took 400 bytes, the pad would be 1048576 - 400 = 1048176, which brings the header exactly
  // to the limit.
  auto pad = kMaxHeaderBytes - (limit.size() - 28);
  write(dir / "max.vorlx", backup_bytes("t", pad));
  EXPECT_TRUE(verify_file(dir / "max.vorlx")) << pad;
  write(dir / "over.vorlx", backup_bytes("t", pad + 1));
  EXPECT_TRUE(testing::refused(verify_file(dir / "over.vorlx")).is(ErrorKind::Validation));

  // Separators of either kind, a suffix in the wrong case, a suffix that is not last, an empty
  // name and the parent folder all get the same NotFound.
  for (std::string name : {"sub/a.vorlx", "..\\a.vorlx", "a.VORLX", "a.vorlx.bak", "", ".."})
    EXPECT_TRUE(testing::refused(file_in_folder(dir.path(), name)).is(ErrorKind::NotFound)) << name;
  // The name passes the name check, so only the regular-file check can refuse this one.
  fs::create_directories(dir / "folder.vorlx");
  EXPECT_FALSE(file_in_folder(dir.path(), "folder.vorlx"));
  EXPECT_TRUE(file_in_folder(dir.path(), "a.vorlx"));
}

TEST(BackupFiles, UploadsKeepGeneratedNamesOfEitherCase) {
  testing::TempDir data;
  auto stored = store_upload(data.path(), backup_bytes("2026-02-01T00:00:00.000Z"));
  ASSERT_TRUE(stored);
  auto& id = stored->first;
  // Eight random bytes written as hex make 16 characters.
  EXPECT_EQ(id.size(), 16u);
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // An id typed in capitals must lead to the lower-case name on disk, since Linux tells the two
  // apart.
  EXPECT_EQ(*uploaded_file_path(data.path(), upper), data / "backup-tmp" / ("upload-" + id + ".vorlx"));
  EXPECT_TRUE(fs::exists(*uploaded_file_path(data.path(), id)));
  // One character short, one too long, and the right length with a "g" that is no hex digit.
  for (const std::string& bad : std::vector<std::string>{id.substr(1), id + "0", "00112233aabbccdg"})
    EXPECT_EQ(testing::refused(uploaded_file_path(data.path(), bad)).text(), "الملف المرفوع مش موجود. ارفعه تاني.");
  // Thirty bytes without the magic fail the parse before a file is created, so the folder still
  // holds just the first upload.
  auto junk = store_upload(data.path(), Bytes(30, 7));
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().is(ErrorKind::Validation));
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "backup-tmp"), {}), 1);
}

// The route's steps: the check, the write, then the folder's own check.
Result<FolderCheck> save(Db& db, const Actor& actor, const fs::path& data_folder, DiskProbe& probe,
                         const SettingsInput& input) {
  // A refused check returns here with its field errors, before save_settings can store anything.
  TRY(CheckedSettings checked, check_settings(actor, input));
  TRY(fs::path in_force, save_settings(db, actor, data_folder, checked));
  return inspect_folder(in_force, data_folder, probe);
}

TEST(BackupFolderSettings, OwnerSavesCheckedSettings) {
  testing::Shop shop;
  auto& db = shop.db();
  FixedProbe probe;
  Actor owner = shop.owner();
  testing::TempDir usb;
  struct Case {
    std::string folder, hours;
    std::vector<std::string> fields;
  };
  // Each row gives the folder, the hours and the fields expected in the error, in order. The first
  // row shows both faults reported in one answer. A blank folder is accepted, so the later rows
  // fail on the hours alone.
  const Case cases[] = {
      {"Backups", "0", {"folder", "interval_hours"}},
      {"/proc/tarvo-cannot", "4", {"folder"}},
      {"  ", "25", {"interval_hours"}},
      {"", "4.5", {"interval_hours"}},
      {"", "+", {"interval_hours"}},
      {"", "", {"interval_hours"}},
  };
  for (const auto& c : cases) {
    auto r = save(db, owner, shop.folder(), probe, {c.folder, c.hours});
    ASSERT_FALSE(r) << c.folder << c.hours;
    std::vector<std::string> fields;
    for (const auto& f : r.error().fields()) fields.push_back(f.field);
    EXPECT_EQ(fields, c.fields) << c.folder << "/" << c.hours;
  }
  // None of the refused saves left a folder setting behind.
  EXPECT_FALSE(*settings::get(db, "backup.folder"));
  // A Windows path is no folder here, and the example asked for is this system's.
  auto windows = save(db, owner, shop.folder(), probe, {"E:\\Tarvo Backups", "4"});
  ASSERT_FALSE(windows);
  ASSERT_EQ(windows.error().fields().size(), 1u);
  EXPECT_EQ(windows.error().fields()[0].message,
            "اكتب مكان الفولدر كامل، زي \u2066/media/usb/Tarvo Backups\u2069.");

  auto target = usb / "Tarvo Backups";
  // Spaces around the path are trimmed, and the Arabic-Indic digit six is stored as "6".
  auto saved = save(db, owner, shop.folder(), probe, {" " + target.string() + " ", "٦"});
  ASSERT_TRUE(saved) << error::diagnostic(saved.error());
  EXPECT_EQ(**settings::get(db, "backup.folder"), target.string());
  EXPECT_EQ(**settings::get(db, "backup.interval_hours"), "6");
  EXPECT_EQ(saved->folder, target.string());
  EXPECT_FALSE(saved->is_default);
  EXPECT_TRUE(saved->writable);
  EXPECT_EQ(saved->removable, true);
  EXPECT_EQ(saved->same_disk, false);
  // The note beside the database follows the setting, so a restore can find this folder without
  // opening the database.
  EXPECT_EQ(read_remembered_folder(shop.folder()).front(), target);

  // An empty folder means the default one, and hours may carry a plus sign and a leading zero.
  auto dflt = save(db, owner, shop.folder(), probe, {"", "+05"});
  ASSERT_TRUE(dflt);
  EXPECT_TRUE(dflt->is_default);
  // Extra "." components and slashes still name the default folder, while a different letter case
  // names another one.
  EXPECT_TRUE(inspect_folder(shop.folder() / "backups/./", shop.folder(), probe).is_default);
  EXPECT_FALSE(inspect_folder(shop.folder() / "Backups", shop.folder(), probe).is_default);
  auto gone = inspect_folder("/proc/tarvo-none", shop.folder(), probe);
  EXPECT_TRUE(gone.missing);
  EXPECT_FALSE(gone.same_disk);

  // Holding ManageSettings is not enough: saving and listing are both refused to a cashier.
  Actor cashier = shop.cashier("سارة", {permissions::Permission::ManageSettings});
  EXPECT_TRUE(testing::refused(save(db, cashier, shop.folder(), probe, {"", "4"})).is(ErrorKind::PermissionDenied));
  EXPECT_TRUE(testing::refused(list_folder_files(db, cashier, shop.folder())).is(ErrorKind::PermissionDenied));
}

TEST(BackupFolders, WorkFilesAndStaleLeftovers) {
  testing::TempDir data;
  auto tmp = temp_folder(data.path());
  ASSERT_TRUE(tmp);
  // Two calls with one prefix must differ, or two operations would share a work database.
  auto a = temp_db_path(*tmp, "snapshot"), b = temp_db_path(*tmp, "snapshot");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.filename().string().size(), std::string("snapshot-").size() + 12 + 3);
  // Only the "-shm" file exists here, so the removal has to cope with the database itself being
  // absent.
  std::ofstream(a.string() + "-shm") << "x";
  remove_db_file_set(a);
  EXPECT_FALSE(fs::exists(a.string() + "-shm"));

  // Whatever its age: a work file never outlives its run.
  auto upload = *tmp / "upload-8899aabbccddeeff.vorlx";
  auto work = temp_db_path(*tmp, "restore");
  std::ofstream(upload) << "x";
  std::ofstream(work) << "x";
  std::ofstream(work.string() + "-journal") << "x";
  // A folder with content checks that emptying goes below the top level.
  fs::create_directories(*tmp / "nested");
  std::ofstream(*tmp / "nested" / "f") << "x";
  auto folder = data / "backups";
  fs::create_directories(folder);
  // The four files differ in one point each: the partial has both the program's prefix and the
  // ".partial" ending, the finished backup lacks the ending, and the foreign file lacks the
  // prefix.
  auto partial = folder / "tarvo-zemil-20260101-000000-manual-abcd.vorlx.partial";
  auto keys_tmp = folder / (std::string(kKeysFileName) + ".tmp");
  auto finished = folder / "tarvo-zemil-20260101-000000-manual-abcd.vorlx";
  auto foreign = folder / "notes.vorlx.partial";
  for (const auto& f : {partial, keys_tmp, finished, foreign}) std::ofstream(f) << "x";
  remove_stale_work_files(data.path(), folder);
  // The work folder itself stays; only its entries are removed.
  EXPECT_TRUE(fs::is_empty(*tmp));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(keys_tmp));
  EXPECT_TRUE(fs::exists(finished));
  EXPECT_TRUE(fs::exists(foreign));  // not a name this program makes
}

}  // namespace
}  // namespace tarvo::backup
