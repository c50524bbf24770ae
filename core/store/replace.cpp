#include "core/store/replace.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/store/kept_file.h"

namespace tarvo::db {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

fs::path with_suffix(fs::path p, std::string_view suffix) {
  p += std::string(suffix);
  return p;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::error_code sync_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_code();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = errno_code();
  ::close(fd);
  return ec;
}

// A second name for the same file; a copy where the file system has no
// hard links.
std::error_code keep(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  if (errno == EEXIST) return errno_code();
  std::error_code ec;
  fs::copy_file(from, to, ec);
  if (!ec) ec = sync_file(to);
  if (ec) {
    std::error_code e2;
    fs::remove(to, e2);
  }
  return ec;
}

fs::path journal_path(const fs::path& folder) { return folder / kReplaceJournal; }

// The journal's two paths, when the bytes are a journal of the program's.
std::optional<std::pair<std::string, std::string>> journal_in(std::string_view bytes) {
  auto doc = nlohmann::json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("work") || !doc.contains("aside") ||
      !doc["work"].is_string() || !doc["aside"].is_string())
    return std::nullopt;
  return std::pair{doc["work"].get<std::string>(), doc["aside"].get<std::string>()};
}

std::error_code write_journal(const Replacement& r) {
  const fs::path folder = r.database.parent_path();
  const fs::path tmp = with_suffix(journal_path(folder), ".tmp");
  nlohmann::json doc = {{"work", r.work.string()}, {"aside", r.aside.string()}};
  const std::string bytes = doc.dump();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno_code();
  std::string_view left = bytes;
  while (!left.empty()) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto ec = errno_code();
      ::close(fd);
      ::unlink(tmp.c_str());
      return ec;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  std::error_code ec;
  if (::fsync(fd) != 0) ec = errno_code();
  ::close(fd);
  if (!ec && ::rename(tmp.c_str(), journal_path(folder).c_str()) != 0) ec = errno_code();
  if (ec) {
    ::unlink(tmp.c_str());
    return ec;
  }
  return sync_folder(folder);
}

std::error_code remove_journal(const fs::path& folder) {
  if (::unlink(journal_path(folder).c_str()) != 0 && errno != ENOENT) return errno_code();
  return sync_folder(folder);
}

// Live files whose safety name is missing come back from it; safety names
// of files still in place go (they are the same file or a copy of it).
std::error_code put_back(const Replacement& r) {
  std::error_code first;
  for (std::string_view suffix : {std::string_view(""), std::string_view("-wal"),
                                  std::string_view("-shm"), std::string_view("-journal")}) {
    const fs::path live = with_suffix(r.database, suffix), aside = with_suffix(r.aside, suffix);
    if (!present(aside)) continue;
    std::error_code ec;
    if (!present(live)) fs::rename(aside, live, ec);
    else fs::remove(aside, ec);
    if (ec && !first) first = ec;
  }
  if (auto ec = sync_folder(r.database.parent_path()); ec && !first) first = ec;
  if (r.aside.parent_path() != r.database.parent_path()) {
    std::error_code ec;
    fs::remove(r.aside.parent_path(), ec);  // only when empty
  }
  return first;
}

CoreError io_error(std::string_view what, const std::error_code& ec) {
  return CoreError::internal(std::string(what) + ": " + ec.message());
}

}  // namespace

std::error_code sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_code();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = errno_code();
  ::close(fd);
  return ec;
}

void kill_point(std::string_view step) {
  const char* at = std::getenv("TARVO_TEST_KILL_AT");
  if (at && step == at) ::raise(SIGKILL);
}

bool journal_name_free(const fs::path& folder) {
  return kept_name_free(journal_path(folder), [](std::string_view kept) { return journal_in(kept).has_value(); });
}

std::string taken_name_text(std::string_view name) {
  return "فيه ملف اسمه «" + std::string(name) +
         "» في فولدر البيانات مش من البرنامج، فالاسترجاع ما اتعملش. انقله من الفولدر ده وجرّب تاني.";
}

Status replace_database(const Replacement& r) {
  const fs::path folder = r.database.parent_path();
  if (!present(r.work)) return fail(CoreError::internal("the new database file is missing"));
  // An undo removes the safety names it finds, so none may be another's.
  for (std::string_view suffix : {std::string_view(""), std::string_view("-wal"),
                                  std::string_view("-shm"), std::string_view("-journal")})
    if (present(with_suffix(r.aside, suffix)))
      return fail(CoreError::internal("the safety name is taken: " + r.aside.filename().string()));
  if (!journal_name_free(folder)) return fail(CoreError::conflict(taken_name_text(kReplaceJournal)));
  if (auto ec = write_journal(r)) return fail(io_error("write the journal", ec));
  kill_point("replace.journal");

  auto give_up = [&](std::string_view what, const std::error_code& ec) {
    (void)put_back(r);
    (void)remove_journal(folder);
    return fail(io_error(what, ec));
  };
  for (std::string_view suffix : {std::string_view(""), std::string_view("-wal"),
                                  std::string_view("-shm"), std::string_view("-journal")}) {
    const fs::path live = with_suffix(r.database, suffix);
    if (!present(live)) continue;
    if (auto ec = keep(live, with_suffix(r.aside, suffix))) return give_up("keep the current file", ec);
  }
  if (auto ec = sync_folder(r.aside.parent_path())) return give_up("sync the safety folder", ec);
  if (auto ec = sync_file(r.work)) return give_up("sync the new file", ec);
  kill_point("replace.kept");

  // The companions belong to the current file: beside the new one SQLite
  // would read them as its own.
  for (const char* suffix : kCompanions) {
    const fs::path live = with_suffix(r.database, suffix);
    if (::unlink(live.c_str()) != 0 && errno != ENOENT) return give_up("remove a companion", errno_code());
  }
  kill_point("replace.companions");

  if (::rename(r.work.c_str(), r.database.c_str()) != 0) return give_up("rename the new file", errno_code());
  kill_point("replace.renamed");
  // From here the new file is the database; a failed sync only means the
  // journal stays and the next start finishes the replacement.
  (void)sync_folder(folder);
  (void)sync_folder(r.work.parent_path());
  (void)remove_journal(folder);
  return {};
}

Status undo_replacement(const Replacement& r) {
  const fs::path folder = r.database.parent_path();
  if (!present(r.aside)) return fail(CoreError::internal("the kept database file is missing"));
  // The kept file goes back by one rename over the new one; the new file's
  // own companions go first so they are never paired with it.
  for (const char* suffix : kCompanions) {
    std::error_code ec;
    fs::remove(with_suffix(r.database, suffix), ec);
  }
  if (::rename(r.aside.c_str(), r.database.c_str()) != 0) return fail(io_error("put the kept file back", errno_code()));
  for (const char* suffix : kCompanions) {
    const fs::path aside = with_suffix(r.aside, suffix);
    if (!present(aside)) continue;
    std::error_code ec;
    fs::rename(aside, with_suffix(r.database, suffix), ec);
    if (ec) return fail(io_error("put a kept companion back", ec));
  }
  if (auto ec = remove_journal(folder)) return fail(io_error("remove the journal", ec));
  return {};
}

Result<Resumed> resume_replacement(const fs::path& folder) {
  const fs::path jp = journal_path(folder);
  {
    std::error_code ec;
    fs::remove(with_suffix(jp, ".tmp"), ec);  // never renamed: no step was taken
  }
  const auto kept = read_kept_file(jp);
  // Nothing, or no journal of the program's (a folder, a pipe, a device, a
  // file it cannot read): left alone, logged by the reader.
  if (kept.state != KeptState::Read) return Resumed::Nothing;
  const auto paths = journal_in(kept.bytes);
  if (!paths) {
    // Written whole by a rename, so what does not parse is not the
    // program's: the database beside it is whatever the last start left.
    spdlog::warn("kept file {}: no replacement journal of the program's, left alone", jp.string());
    return Resumed::Nothing;
  }
  Replacement r{folder / "tarvo.db", fs::path(paths->first), fs::path(paths->second)};
  if (present(r.work)) {
    // Cut short before the rename: the current file is still the database.
    if (auto ec = put_back(r)) return fail(io_error("undo the replacement", ec));
    std::error_code ec;
    fs::remove(r.work, ec);
    if (auto jec = remove_journal(folder)) return fail(io_error("remove the journal", jec));
    return Resumed::Undone;
  }
  // The rename happened; only the syncs and the journal were left.
  (void)sync_folder(r.work.parent_path());
  if (auto ec = remove_journal(folder)) return fail(io_error("remove the journal", ec));
  return Resumed::Finished;
}

}  // namespace tarvo::db
