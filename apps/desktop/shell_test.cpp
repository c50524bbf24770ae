// The real program, started as a separate process on a temp data folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testing/program.h"
#include "testing/temp_dir.h"


namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path program() { return tarvo::testing::program_path(); }
using tarvo::testing::Child;
using tarvo::testing::child_environment;

struct Boot {
  std::string host;
  int port = 0;
  std::string token;
};

Boot parse_boot(const std::string& line) {
  auto j = nlohmann::json::parse(line);
  Boot b;
  std::string base = j.at("apiBase");
  EXPECT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  b.port = std::stoi(base.substr(base.rfind(':') + 1));
  b.token = j.at("token");
  EXPECT_FALSE(j.contains("mode"));
  return b;
}

TEST(HeadlessShell, StartsServesThePageAndTheApiWithItsToken) {
  tarvo::testing::TempDir home;
  Child c({program().string(), "--headless"}, child_environment(home.path()));
  ASSERT_GT(c.pid, 0);
  auto line = c.line(20s);
  ASSERT_TRUE(line) << "no boot record";
  Boot b = parse_boot(*line);
  EXPECT_EQ(b.token.size(), 64u);
  EXPECT_TRUE(fs::exists(home / "TarvoZemil" / "tarvo.db"));

  httplib::Client http("127.0.0.1", b.port);
  http.set_connection_timeout(5);
  http.set_read_timeout(10);
  auto health = http.Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // The embedded page for browsers on the shop network, and its fallback.
  for (const char* path : {"/", "/sell"}) {
    auto page = http.Get(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->status, 200) << path;
    EXPECT_NE(page->body.find("<html"), std::string::npos) << path;
  }
  // A foreign Host never reaches a route.
  auto foreign = http.Get("/api/health", {{"Host", "evil.example:" + std::to_string(b.port)}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);

  // The main device's token opens the device routes; a made-up one does not.
  auto with = http.Get("/api/auth/state", {{"Authorization", "Bearer " + b.token}});
  ASSERT_TRUE(with);
  EXPECT_EQ(with->status, 200) << with->body;
  auto wrong = http.Get("/api/auth/state", {{"Authorization", "Bearer " + std::string(64, '0')}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
}

// The window's libraries (GTK, WebKit) are a module the program loads only
// for a window: the program alone in a folder serves headless and maps none
// of them, and asked for a window it names the module it lacks or cannot
// load, before it looks for a display.
TEST(HeadlessShell, RunsWithoutTheWindowModuleWhichOnlyAWindowNeeds) {
  tarvo::testing::TempDir dir;
  fs::create_directories(dir / "bin");
  const fs::path alone = dir / "bin" / "tarvo-zemil";
  std::error_code ec;
  fs::create_hard_link(program(), alone, ec);
  if (ec) fs::copy_file(program(), alone);
  fs::create_directories(dir / "home");
  {
    Child c({alone.string(), "--headless"}, child_environment(dir / "home"));
    auto line = c.line(20s);
    ASSERT_TRUE(line) << "no boot record";
    Boot b = parse_boot(*line);
    httplib::Client http("127.0.0.1", b.port);
    http.set_connection_timeout(5);
    auto health = http.Get("/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    std::ifstream maps("/proc/" + std::to_string(c.pid) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
    ASSERT_NE(mapped.find("tarvo-zemil"), std::string::npos);
    for (const char* lib : {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libgdk-3"})
      EXPECT_EQ(mapped.find(lib), std::string::npos) << lib << " is mapped in a headless run";
  }
  const fs::path module = dir / "lib" / "tarvo-zemil" / "window.so";
  struct Case {
    const char* name;
    const char* contents;  // none: no module at all
    const char* says;
  };
  for (const Case& k : {Case{"missing", nullptr, "is missing"},
                        Case{"not a library", "not a library", "does not load"}}) {
    if (k.contents) {
      fs::create_directories(module.parent_path());
      std::ofstream(module) << k.contents;
    }
    // Standard error on the pipe; no display either, which is never reached.
    Child c({"sh", "-c", "exec \"$0\" 2>&1", alone.string()},
            child_environment(dir / "home", {"DISPLAY=", "WAYLAND_DISPLAY="}));
    auto line = c.line(20s);
    ASSERT_TRUE(line) << k.name;
    EXPECT_NE(line->find(fs::weakly_canonical(module).string()), std::string::npos) << k.name << ": " << *line;
    EXPECT_NE(line->find(k.says), std::string::npos) << k.name << ": " << *line;
    EXPECT_EQ(c.wait_exit(20s), std::optional<int>(1)) << k.name;
  }
}

TEST(HeadlessShell, SecondCopyOnTheSameFolderIsRefusedWithExitCodeOne) {
  tarvo::testing::TempDir home;
  const auto env = child_environment(home.path());
  Child first({program().string(), "--headless"}, env);
  auto line = first.line(20s);
  ASSERT_TRUE(line);
  Child second({program().string(), "--headless"}, env);
  EXPECT_EQ(second.wait_exit(20s), std::optional<int>(1));
  std::ifstream log(home / "TarvoZemil" / "tarvo-zemil.log");
  std::stringstream s;
  s << log.rdbuf();
  EXPECT_NE(s.str().find("AlreadyRunning"), std::string::npos) << s.str();
}

// A damaged database: recovery mode on a loopback port with its own token,
// the problem served to the page, and a restart that runs the program anew
// (still damaged, so recovery again, with a fresh token).
TEST(HeadlessShell, DamagedDatabaseRunsRecoveryModeAndRestarts) {
  tarvo::testing::TempDir home;
  fs::path folder = home / "TarvoZemil";
  fs::create_directories(folder);
  std::ofstream(folder / "tarvo.db") << std::string(8192, 'x');
  std::ofstream(folder / "tarvo.db.created") << "2026-01-01T00:00:00.000Z";
  Child c({program().string(), "--headless"}, child_environment(home.path()));
  ASSERT_GT(c.pid, 0);
  auto read_boot = [&]() -> std::optional<nlohmann::json> {
    auto l = c.line(20s);
    if (!l) return std::nullopt;
    return nlohmann::json::parse(*l);
  };
  auto first = read_boot();
  ASSERT_TRUE(first) << "no boot record";
  EXPECT_EQ(first->value("mode", ""), "recovery");
  std::string base = first->at("apiBase");
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  const int port = std::stoi(base.substr(base.rfind(':') + 1));
  EXPECT_NE(port, 7319);
  const std::string token = first->at("token");

  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(10);
  auto status = http.Get("/api/recovery", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(status);
  ASSERT_EQ(status->status, 200) << status->body;
  auto j = nlohmann::json::parse(status->body);
  EXPECT_FALSE(j.at("problem").get<std::string>().empty());
  EXPECT_EQ(j.at("backups").size(), 0u);
  // The file is left as it was: nothing replaced it with an empty database.
  EXPECT_EQ(fs::file_size(folder / "tarvo.db"), 8192u);

  auto restart = http.Post("/api/recovery/restart", {{"Authorization", "Bearer " + token}}, "{}",
                           "application/json");
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->status, 200) << restart->body;
  auto second = read_boot();
  ASSERT_TRUE(second) << "no boot record after the restart";
  EXPECT_EQ(second->value("mode", ""), "recovery");
  EXPECT_NE(second->at("token"), token);
  EXPECT_GT(c.pid, 0);
  EXPECT_EQ(c.wait_exit(200ms), std::nullopt);  // the same process, running again
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool lock_is_free(const fs::path& folder) {
  int fd = open((folder / "tarvo.lock").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// A stop signal ends the program cleanly: an idle kept-alive connection
// does not hold it, the database is closed with its final checkpoint (no
// WAL is left) and the lock is released.
TEST(HeadlessShell, StopSignalsCloseTheDatabaseAndReleaseTheLock) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    tarvo::testing::TempDir home;
    fs::path folder = home / "TarvoZemil";
    Child c({program().string(), "--headless"}, child_environment(home.path()));
    auto line = c.line(20s);
    ASSERT_TRUE(line) << "no boot record";
    Boot b = parse_boot(*line);
    httplib::Client http("127.0.0.1", b.port);
    http.set_keep_alive(true);
    auto health = http.Get("/api/health");
    ASSERT_TRUE(health);
    ASSERT_TRUE(fs::exists(folder / "tarvo.db-wal"));
    EXPECT_FALSE(lock_is_free(folder));
    auto sent = std::chrono::steady_clock::now();
    kill(c.pid, sig);
    EXPECT_EQ(c.wait_exit(15s), std::optional<int>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
    EXPECT_FALSE(fs::exists(folder / "tarvo.db-wal"));
    EXPECT_TRUE(lock_is_free(folder));
  }
}

// The program killed mid-work leaves its last transactions in the WAL; a
// start on the damaged file goes to recovery mode and changes none of the
// three files.
TEST(HeadlessShell, StartOnADamagedFileAfterAKillKeepsEveryFileAsItWas) {
  tarvo::testing::TempDir home;
  fs::path folder = home / "TarvoZemil";
  const auto env = child_environment(home.path());
  {
    Child c({program().string(), "--headless"}, env);
    ASSERT_TRUE(c.line(20s)) << "no boot record";
    kill(c.pid, SIGTERM);  // a clean stop: everything is in the database file
    ASSERT_EQ(c.wait_exit(15s), std::optional<int>(0));
  }
  {
    Child c({program().string(), "--headless"}, env);
    auto line = c.line(20s);
    ASSERT_TRUE(line) << "no boot record";
    Boot b = parse_boot(*line);
    httplib::Client http("127.0.0.1", b.port);
    auto setup = http.Post("/api/auth/setup", {{"Authorization", "Bearer " + b.token}},
                           R"({"password":"Secret pass 93","confirm":"Secret pass 93"})",
                           "application/json");
    ASSERT_TRUE(setup);
    ASSERT_EQ(setup->status, 200) << setup->body;
  }  // killed, the owner's set-up only in the WAL
  ASSERT_TRUE(fs::exists(folder / "tarvo.db-wal"));
  fs::resize_file(folder / "tarvo.db", fs::file_size(folder / "tarvo.db") / 2);
  std::string db = file_bytes(folder / "tarvo.db"), wal = file_bytes(folder / "tarvo.db-wal"),
              shm = file_bytes(folder / "tarvo.db-shm");
  Child c({program().string(), "--headless"}, env);
  auto line = c.line(20s);
  ASSERT_TRUE(line) << "no boot record";
  EXPECT_EQ(nlohmann::json::parse(*line).value("mode", ""), "recovery");
  EXPECT_TRUE(file_bytes(folder / "tarvo.db") == db);
  EXPECT_TRUE(file_bytes(folder / "tarvo.db-wal") == wal);
  EXPECT_TRUE(file_bytes(folder / "tarvo.db-shm") == shm);
}

TEST(HeadlessShell, TakenPortMovesToAFreeOne) {
  // Whoever holds 7319 (this test or another program) keeps it; a second
  // program on another folder must still start, on another port.
  tarvo::testing::TempDir a, b;
  Child first({program().string(), "--headless"}, child_environment(a.path()));
  auto l1 = first.line(20s);
  ASSERT_TRUE(l1);
  Child second({program().string(), "--headless"}, child_environment(b.path()));
  auto l2 = second.line(20s);
  ASSERT_TRUE(l2);
  Boot b1 = parse_boot(*l1), b2 = parse_boot(*l2);
  EXPECT_NE(b1.port, b2.port);
  EXPECT_NE(b1.token, b2.token);
  httplib::Client http("127.0.0.1", b2.port);
  http.set_connection_timeout(5);
  auto health = http.Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

// The real window under a virtual display: the page loads from the shell's
// scheme with its boot record, renders, and reaches the API.
TEST(WindowSmoke, PageLoadsAndCallsTheApi) {
  ASSERT_EQ(system("command -v xvfb-run >/dev/null 2>&1"), 0) << "xvfb-run missing: scripts/setup installs it";
  tarvo::testing::TempDir home;
  fs::path report = home / "smoke.json";
  Child c({"timeout", "90", "xvfb-run", "-a", "-s", "-screen 0 1400x900x24", program().string()},
          child_environment(home.path(), {"TARVO_SMOKE_REPORT=" + report.string()}));
  ASSERT_GT(c.pid, 0);
  auto code = c.wait_exit(100s);
  ASSERT_EQ(code, std::optional<int>(0));
  std::ifstream in(report);
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << "no report";
  auto j = nlohmann::json::parse(line);
  EXPECT_EQ(j.value("origin", ""), "tarvo://localhost") << line;
  EXPECT_TRUE(j.value("boot", false)) << line;
  EXPECT_TRUE(j.value("reassigned", false)) << line;  // the global stays the frozen record
  EXPECT_TRUE(j.value("rendered", false)) << line;
  EXPECT_TRUE(j.value("styled", false)) << line;  // the stylesheet applied, with the shop's font
  EXPECT_EQ(j.value("health", 0), 200) << line;
  EXPECT_TRUE(j.value("pageCalledApi", false)) << line;
  EXPECT_EQ(j.value("title", ""), "تارفو زيميل");
  EXPECT_TRUE(fs::file_size(report.string() + ".png") > 1000);
  if (const char* keep = std::getenv("TARVO_SMOKE_SCREENSHOT")) {
    fs::copy_file(report.string() + ".png", keep, fs::copy_options::overwrite_existing);
  }
}

// How dark each pixel of a box of the window's snapshot is (0 white, 255 black).
struct Ink {
  int w = 0, h = 0;
  std::vector<int> dark;
  int at(int x, int y) const { return dark[static_cast<std::size_t>(y * w + x)]; }
};

Ink crop(cairo_surface_t* png, int x0, int y0, int w, int h) {
  Ink ink{w, h, std::vector<int>(static_cast<std::size_t>(w * h), 0)};
  const int stride = cairo_image_surface_get_stride(png);
  const unsigned char* data = cairo_image_surface_get_data(png);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t p;
      std::memcpy(&p, data + (y0 + y) * stride + (x0 + x) * 4, 4);
      const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      ink.dark[static_cast<std::size_t>(y * w + x)] = 255 - (r + g + b) / 3;
    }
  }
  return ink;
}

struct Box {
  int x0, y0, x1, y1, pixels;
};

// What a phrase's marks add to the same phrase drawn without them, as
// boxes: the ink of each mark, its pieces joined across the letter stroke a
// wrongly placed mark is cut by.
std::vector<Box> mark_boxes(const Ink& with, const Ink& bare) {
  std::vector<int> seen(with.dark.size(), 0);
  std::vector<Box> parts;
  for (int y = 0; y < with.h; ++y) {
    for (int x = 0; x < with.w; ++x) {
      auto is_mark = [&](int px, int py) { return with.at(px, py) > 128 && bare.at(px, py) < 64; };
      if (seen[static_cast<std::size_t>(y * with.w + x)] || !is_mark(x, y)) continue;
      Box b{x, y, x, y, 0};
      std::vector<std::pair<int, int>> todo{{x, y}};
      seen[static_cast<std::size_t>(y * with.w + x)] = 1;
      while (!todo.empty()) {
        auto [cx, cy] = todo.back();
        todo.pop_back();
        ++b.pixels;
        b.x0 = std::min(b.x0, cx), b.x1 = std::max(b.x1, cx);
        b.y0 = std::min(b.y0, cy), b.y1 = std::max(b.y1, cy);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = cx + dx, ny = cy + dy;
            if (nx < 0 || ny < 0 || nx >= with.w || ny >= with.h) continue;
            auto& s = seen[static_cast<std::size_t>(ny * with.w + nx)];
            if (s || !is_mark(nx, ny)) continue;
            s = 1;
            todo.push_back({nx, ny});
          }
        }
      }
      if (b.pixels >= 6) parts.push_back(b);  // edge specks of anti-aliasing
    }
  }
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < parts.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < parts.size() && !merged; ++j) {
        Box& a = parts[i];
        const Box& b = parts[j];
        const bool near = b.x0 <= a.x1 + 10 && a.x0 <= b.x1 + 10;
        const bool level = b.y0 <= a.y1 && a.y0 <= b.y1;
        if (!near || !level) continue;
        a = {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1),
             a.pixels + b.pixels};
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
      }
    }
  }
  return parts;
}

// The highest ink of the phrase without marks in the middle half of a
// mark's columns: the letter the mark belongs on.
int letter_top(const Ink& bare, const Box& mark) {
  const int quarter = (mark.x1 - mark.x0) / 4;
  int top = bare.h;
  for (int x = mark.x0 + quarter; x <= mark.x1 - quarter; ++x) {
    for (int y = 0; y < bare.h; ++y) {
      if (bare.at(x, y) >= 64) {
        top = std::min(top, y);
        break;
      }
    }
  }
  return top;
}

// The window draws the shadda of the sell screen's and the pay dialog's
// words on its letter, as chromium does. Each phrase is drawn in the page's
// font with its marks and without them; what the marks add must lie wholly
// above the letter under it. A mark drawn at its resting height (the shadda
// across the lam's stem, which WebKitGTK does with a font that lifts it by
// a GPOS offset) overlaps the letter and fails.
// The real window under Xvfb draws `lines` with the page's styles and
// writes one report line (each line's box) to `report`, its screenshot
// beside it; `line` is that report, styled and with a row for every line.
void draw_lines(const tarvo::testing::TempDir& home, const fs::path& report, const nlohmann::json& lines,
                std::string& line) {
  Child c({"timeout", "90", "xvfb-run", "-a", "-s", "-screen 0 1400x900x24", program().string()},
          child_environment(home.path(), {"TARVO_SMOKE_REPORT=" + report.string(),
                                           "TARVO_SMOKE_LINES=" + lines.dump()}));
  ASSERT_EQ(c.wait_exit(100s), std::optional<int>(0));
  std::ifstream in(report);
  ASSERT_TRUE(std::getline(in, line)) << "no report";
  auto j = nlohmann::json::parse(line);
  ASSERT_TRUE(j.value("styled", false)) << line;
  ASSERT_EQ(j.at("rows").size(), lines.size()) << line;
  if (const char* keep = std::getenv("TARVO_SMOKE_SCREENSHOT")) {
    fs::copy_file(report.string() + ".png", keep, fs::copy_options::overwrite_existing);
  }
}

TEST(WindowSmoke, ArabicMarksSitOnTheirLetters) {
  const std::vector<std::string> phrases = {"علّق الفاتورة", "الفواتير المتعلّقة", "تمّ الدفع"};
  const std::string shadda = "\u0651";
  nlohmann::json lines = nlohmann::json::array();
  for (const auto& p : phrases) {
    std::string bare = p;
    for (auto at = bare.find(shadda); at != std::string::npos; at = bare.find(shadda)) bare.erase(at, shadda.size());
    ASSERT_NE(bare, p);
    lines.push_back(p);
    lines.push_back(bare);
  }
  tarvo::testing::TempDir home;
  fs::path report = home / "marks.json";
  std::string line;
  ASSERT_NO_FATAL_FAILURE(draw_lines(home, report, lines, line));
  auto j = nlohmann::json::parse(line);
  const auto& rows = j.at("rows");

  cairo_surface_t* png = cairo_image_surface_create_from_png((report.string() + ".png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  const int png_w = cairo_image_surface_get_width(png), png_h = cairo_image_surface_get_height(png);
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    SCOPED_TRACE(phrases[i]);
    const auto& a = rows[2 * i];
    const auto& b = rows[2 * i + 1];
    // Marks take no room: both spans are as wide, and start where the other does.
    EXPECT_NEAR(a[2].get<double>(), b[2].get<double>(), 1.0);
    const int x0 = static_cast<int>(a[0].get<double>()) - 4;
    const int w = static_cast<int>(a[2].get<double>()) + 8, h = static_cast<int>(a[3].get<double>());
    const int ya = static_cast<int>(a[1].get<double>()), yb = static_cast<int>(b[1].get<double>());
    ASSERT_TRUE(x0 >= 0 && x0 + w <= png_w && yb + h <= png_h && w > 100) << line;
    Ink with = crop(png, x0, ya, w, h), bare = crop(png, x0, yb, w, h);
    auto marks = mark_boxes(with, bare);
    ASSERT_EQ(marks.size(), 1u) << "one shadda, drawn apart from the letters";
    const Box& m = marks[0];
    EXPECT_GE(m.pixels, 40) << "the whole shadda, not a speck";
    const int top = letter_top(bare, m);
    EXPECT_LT(m.y1, top) << "the shadda's lowest ink (row " << m.y1 << ") is not above its letter (top row "
                         << top << ")";
  }
  cairo_surface_destroy(png);
}


// The window lays text out at the font's own advances, as chromium does, so
// it draws every space it is given and keeps an amount with its currency.
// Under full hinting (Xvfb's default) WebKit rounded each glyph's advance:
// the small buttons' "صدّر Excel" lost its space under the Arabic word's
// last letter, and a total's "ج.م" went to a line of its own.
TEST(WindowSmoke, SpacesAndCurrenciesKeepTheirPlace) {
  const std::vector<std::pair<std::string, std::string>> spaced = {
      {"صدّر Excel", "صدّرExcel"}, {"صدّر PDF", "صدّرPDF"}, {"صدر كبير", "صدركبير"}};
  nlohmann::json lines = nlohmann::json::array();
  for (const auto& [with, without] : spaced) {
    for (const auto& text : {with, without}) {
      lines.push_back({{"text", text}, {"tag", "button"}, {"class", "btn btn--secondary btn--small"}});
    }
  }
  struct Amount {
    const char* where;
    nlohmann::json row;
    bool fits;
  };
  const std::vector<Amount> amounts = {
      {"a money card at its narrowest",
       {{"text", "999,999.99 ج.م"}, {"class", "stat__value money"}, {"in", "stat"}, {"width", 180}}, true},
      {"a card narrower than its amount",
       {{"text", "12,345.67 ج.م"}, {"class", "stat__value money"}, {"in", "stat"}, {"width", 110}}, false},
      {"the sell total at 1024",
       {{"text", "99,999.99 ج.م"}, {"class", "sell__amount money"}, {"style", "--figures: 9"}, {"in", "card sell__total"},
        {"width", 220}},
       true},
      {"the sell total at 1280",
       {{"text", "999,999.99 ج.م"}, {"class", "sell__amount money"}, {"style", "--figures: 10"}, {"in", "card sell__total"},
        {"width", 260}},
       true},
  };
  for (const auto& a : amounts) lines.push_back(a.row);
  const std::string day = "اليوم مفتوح من 18 ديسمبر 2026 في 7:02 ص";
  lines.push_back({{"text", day}, {"class", "muted"}, {"in", "sell__side stack"}, {"width", 220}});

  tarvo::testing::TempDir home;
  fs::path report = home / "spaces.json";
  std::string line;
  ASSERT_NO_FATAL_FAILURE(draw_lines(home, report, lines, line));
  auto j = nlohmann::json::parse(line);
  const auto& rows = j.at("rows");

  // The face's space is 236/1000 em; the small buttons' text is 14px.
  const double space = 14 * 0.236;
  for (std::size_t i = 0; i < spaced.size(); ++i) {
    SCOPED_TRACE(spaced[i].first);
    const double with = rows[2 * i][2].get<double>(), without = rows[2 * i + 1][2].get<double>();
    EXPECT_NEAR(with - without, space, 0.15) << "the space's own width, no more and no less";
    EXPECT_EQ(rows[2 * i][4].get<int>(), 1);
  }
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    SCOPED_TRACE(amounts[i].where);
    const auto& r = rows[2 * spaced.size() + i];
    EXPECT_EQ(r[4].get<int>(), 1) << "the amount and its currency on one line";
    if (amounts[i].fits) {
      EXPECT_TRUE(r[5].get<bool>()) << "the amount inside its card";
    }
  }
  const auto& d = rows[rows.size() - 1];
  EXPECT_LE(d[4].get<int>(), 2) << day;
  EXPECT_TRUE(d[5].get<bool>()) << "every word of the line inside the column";
}

}  // namespace
