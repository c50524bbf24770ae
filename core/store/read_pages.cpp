#include "core/store/read_pages.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/base/stop.h"
#include "core/store/kept_pages.h"
#include "core/store/sqlite.h"
#include "core/store/till_first.h"
#include "core/store/wal_writes.h"

namespace tarvo::db {
namespace {

// Reads the ranges of `f` within its end, each waiting on the disk: side
// by side, they wait once.
void read_side_by_side(sqlite3_file* f, const std::vector<CacheOnlyReads::WalRead>& reads,
                       std::size_t at_once = kReadsAtOnce) {
  sqlite3_int64 file_size = 0;
  if (reads.empty() || f->pMethods->xFileSize(f, &file_size) != SQLITE_OK) return;
  auto read_one = [f, file_size](CacheOnlyReads::WalRead r) {
    if (r.at < 0 || r.at >= file_size) return;
    r.n = static_cast<int>(std::min<sqlite3_int64>(r.n, file_size - r.at));
    if (r.n <= 0) return;
    // What was asked and no more but a till's part after a start
    // (wal_writes.h); background reads give way first, and read their own
    // parts.
    if (!background_reads()) (void)ask_to_read(f, r.at, r.n);
    std::vector<char> buf(static_cast<std::size_t>(r.n));
    (void)f->pMethods->xRead(f, buf.data(), r.n, r.at);
  };
  // The caller's background reads give way to the tills on every thread,
  // and a till's are a till's.
  auto read_share = [&, background = background_reads(), till = in_till_request()](std::size_t first) {
    std::optional<BackgroundReads> gives_way;
    if (background) gives_way.emplace();
    std::optional<TillReads> for_till;
    if (till) for_till.emplace();
    for (std::size_t i = first; i < reads.size(); i += at_once) read_one(reads[i]);
  };
  at_once = std::max<std::size_t>(at_once, 1);
  std::vector<std::jthread> others;
  for (std::size_t t = 1; t < std::min(at_once, reads.size()); ++t) others.emplace_back(read_share, t);
  read_share(0);
}

}  // namespace

sqlite3_file* file_of(Db& db, int op) {
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(db.raw(), "main", op, &f) != SQLITE_OK || !f || !f->pMethods) return nullptr;
  return f;
}

namespace {

// The reader's database file and its page size, or none.
std::optional<std::pair<sqlite3_file*, std::int64_t>> file_and_page_size(Db& reader) {
  sqlite3_file* f = file_of(reader, SQLITE_FCNTL_FILE_POINTER);
  if (!f) return std::nullopt;
  auto size = reader.one<std::int64_t>("PRAGMA page_size");
  if (!size || !*size || **size <= 0) return std::nullopt;
  return std::pair{f, **size};
}

}  // namespace

void read_pages(Db& reader, const std::vector<std::uint32_t>& pages, int run) {
  if (pages.empty()) return;
  const auto file = file_and_page_size(reader);
  if (!file) return;
  const auto [f, page_size] = *file;
  std::vector<CacheOnlyReads::WalRead> reads;
  for (std::uint32_t page : pages)
    if (page != 0)
      reads.push_back({(static_cast<std::int64_t>(page) - 1) * page_size, static_cast<int>(page_size * std::max(run, 1))});
  read_side_by_side(f, reads);
}

namespace {

std::uint32_t tree_u16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t tree_u32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A b-tree page's type byte (SQLite's file format): inner pages of an
// index and of a table, then their leaves.
constexpr unsigned char kInnerIndex = 0x02, kInnerTable = 0x05, kLeafIndex = 0x0a, kLeafTable = 0x0d;

// The file's page `page` into `buf`: false beyond its end or on an error.
bool read_file_page(sqlite3_file* f, std::int64_t page_size, std::uint32_t page, std::vector<unsigned char>& buf) {
  sqlite3_int64 file_size = 0;
  if (page == 0 || f->pMethods->xFileSize(f, &file_size) != SQLITE_OK || std::int64_t{page} * page_size > file_size)
    return false;
  buf.resize(static_cast<std::size_t>(page_size));
  return f->pMethods->xRead(f, buf.data(), static_cast<int>(page_size), (std::int64_t{page} - 1) * page_size) ==
         SQLITE_OK;
}

}  // namespace

std::vector<std::vector<std::uint32_t>> trees_pages(Db& reader, const std::vector<std::string>& trees) {
  std::vector<std::vector<std::uint32_t>> out(trees.size());
  const auto file = file_and_page_size(reader);
  if (!file || file->second < 512) return out;
  const auto [f, page_size] = *file;
  std::vector<unsigned char> buf;
  // The page's type, and its children in order when it is an inner page.
  auto read_page = [&](std::uint32_t page, std::vector<std::uint32_t>* children) -> int {
    if (!read_file_page(f, page_size, page, buf)) return -1;
    const std::size_t header = page == 1 ? 100 : 0;
    const unsigned char type = buf[header];
    if (type != kInnerIndex && type != kInnerTable) return type == kLeafIndex || type == kLeafTable ? type : -1;
    if (!children) return type;
    const std::uint32_t cells = tree_u16(&buf[header + 3]);
    if (header + 12 + 2 * std::size_t{cells} > buf.size()) return -1;
    for (std::uint32_t i = 0; i < cells; ++i) {
      const std::uint32_t at = tree_u16(&buf[header + 12 + 2 * i]);
      if (at + 4 > buf.size()) return -1;
      children->push_back(tree_u32(&buf[at]));
    }
    children->push_back(tree_u32(&buf[header + 8]));
    return type;
  };
  // Each tree's level still to read (empty once its list has ended).
  std::vector<std::vector<std::uint32_t>> level(trees.size());
  for (std::size_t t = 0; t < trees.size(); ++t)
    if (auto root = reader.one<std::int64_t>("SELECT rootpage FROM sqlite_schema WHERE name = ?1", trees[t]);
        root && *root && **root > 0)
      level[t] = {static_cast<std::uint32_t>(**root)};
  // A tree's leaves are all as deep: its inner levels are few. Every tree's
  // level is read side by side with the others', then from the system's
  // cache: the trees wait on the disk together, twice a level.
  for (int depth = 0; depth < 16; ++depth) {
    std::vector<std::uint32_t> all;
    for (const auto& l : level) all.insert(all.end(), l.begin(), l.end());
    if (all.empty()) break;
    read_pages_together(reader, all);
    std::vector<std::vector<std::uint32_t>> next(trees.size());
    std::vector<std::uint32_t> firsts;
    for (std::size_t t = 0; t < trees.size(); ++t) {
      for (std::uint32_t page : level[t]) {
        const int type = read_page(page, &next[t]);
        if (type < 0 || type == kLeafIndex || type == kLeafTable) {
          // Leaves (unread, the list ends with them), or what makes no sense.
          if (type >= 0) out[t].insert(out[t].end(), level[t].begin(), level[t].end());
          level[t].clear();
          next[t].clear();
          break;
        }
      }
      if (level[t].empty()) continue;
      out[t].insert(out[t].end(), level[t].begin(), level[t].end());
      if (next[t].empty()) level[t].clear();
      else firsts.push_back(next[t].front());
    }
    // The next levels' kinds, from their first pages: leaves are not read.
    read_pages_together(reader, firsts);
    for (std::size_t t = 0; t < trees.size(); ++t) {
      if (level[t].empty()) continue;
      const int first = read_page(next[t].front(), nullptr);
      level[t].clear();
      if (first < 0) continue;
      if (first == kLeafIndex || first == kLeafTable) out[t].insert(out[t].end(), next[t].begin(), next[t].end());
      else level[t] = std::move(next[t]);
    }
  }
  return out;
}

std::vector<std::uint32_t> tree_pages(Db& reader, const std::string& tree) {
  return std::move(trees_pages(reader, {tree}).front());
}

namespace {

// SQLite's varint: big-endian, seven bits a byte, the ninth byte whole.
std::optional<std::pair<std::uint64_t, std::size_t>> varint(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 9 && i < n; ++i) {
    if (i == 8) return std::pair{(v << 8) | p[i], std::size_t{9}};
    v = (v << 7) | (p[i] & 0x7f);
    if (!(p[i] & 0x80)) return std::pair{v, i + 1};
  }
  return std::nullopt;
}

// The sign of `key` against the column value of serial type `t` at `v`
// (`room` bytes of it there), in SQLite's order (NULL, numbers, text,
// blobs; text by its bytes), and the value's length; nullopt when it is
// not all there.
std::optional<std::pair<int, std::size_t>> compare_value(const FirstKey& key, std::uint64_t t, const unsigned char* v,
                                                         std::size_t room) {
  auto sign = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
  if (t == 0) return std::pair{1, std::size_t{0}};
  if (t == 7 || (t >= 1 && t <= 6) || t == 8 || t == 9) {
    static constexpr std::size_t kSize[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    const std::size_t len = kSize[t];
    if (!std::holds_alternative<std::int64_t>(key)) return std::pair{1, len};
    const std::int64_t k = std::get<std::int64_t>(key);
    if (t == 8 || t == 9) return std::pair{sign(k, std::int64_t(t - 8)), len};
    if (len > room) return std::nullopt;
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < len; ++i) u = (u << 8) | v[i];
    if (t == 7) {
      double d;
      std::memcpy(&d, &u, sizeof d);
      return std::pair{sign(static_cast<double>(k), d), len};
    }
    if (len < 8 && (v[0] & 0x80)) u |= ~std::uint64_t{0} << (8 * len);  // its sign, on
    return std::pair{sign(k, static_cast<std::int64_t>(u)), len};
  }
  if (t < 12) return std::nullopt;
  const std::size_t len = static_cast<std::size_t>((t - 12) / 2);
  if (t % 2 == 0) return std::pair{-1, len};  // a blob: after every number and text
  if (!std::holds_alternative<std::string>(key)) return std::pair{-1, len};
  const std::string& k = std::get<std::string>(key);
  if (len > room) return std::nullopt;
  const int c = std::memcmp(k.data(), v, std::min(k.size(), len));
  return std::pair{c != 0 ? (c < 0 ? -1 : 1) : sign(k.size(), len), len};
}

// The sign of `keys` against the first columns of the record `rec` (its
// bytes on the page, `n`), column by column: 0 where all are equal (the
// new entry goes after it); nullopt when a column is not all there.
std::optional<int> compare_first(const std::vector<FirstKey>& keys, const unsigned char* rec, std::size_t n) {
  const auto header = varint(rec, n);
  if (!header || header->first > n || header->first < header->second + 1) return std::nullopt;
  std::size_t type_at = header->second, value_at = header->first;
  for (const FirstKey& key : keys) {
    if (type_at >= header->first) return std::nullopt;
    const auto type = varint(rec + type_at, header->first - type_at);
    if (!type) return std::nullopt;
    type_at += type->second;
    if (value_at > n) return std::nullopt;
    const auto c = compare_value(key, type->first, rec + value_at, n - value_at);
    if (!c) return std::nullopt;
    if (c->first != 0) return c->first;
    value_at += c->second;
  }
  return 0;
}

// How many bytes of an index cell's payload of `p` its page holds (SQLite's
// file format, for a page of `usable` bytes; this program reserves none).
std::size_t local_payload(std::uint64_t p, std::size_t usable) {
  const std::size_t most = (usable - 12) * 64 / 255 - 23;
  if (p <= most) return static_cast<std::size_t>(p);
  const std::size_t least = (usable - 12) * 32 / 255 - 23;
  const std::size_t k = least + static_cast<std::size_t>((p - least) % (usable - 4));
  return k <= most ? k : least;
}

// A b-tree page's room (its header at `h`, `header` bytes long): the gap
// before the cells, the fragments and the free blocks, and its cells' mean
// size with their pointers; nullopt where it makes no sense.
struct Room {
  std::size_t free = 0, cell = 0;
  // No room for kRoomForMore more cells (below).
  bool full() const;
};
std::optional<Room> room_of(const unsigned char* b, std::size_t h, std::size_t header, std::size_t size) {
  const std::uint32_t cells = tree_u16(&b[h + 3]);
  std::size_t content = tree_u16(&b[h + 5]);
  if (content == 0) content = 65536;
  const std::size_t pointers = h + header + 2 * std::size_t{cells};
  if (pointers > content || content > size) return std::nullopt;
  std::size_t loose = b[h + 7];
  for (std::size_t block = tree_u16(&b[h + 1]), n = 0; block != 0; ++n) {
    if (block + 4 > size || n > size / 4) return std::nullopt;
    loose += tree_u16(&b[block + 2]);
    const std::size_t after = tree_u16(&b[block]);
    if (after != 0 && after <= block) return std::nullopt;
    block = after;
  }
  const std::size_t cell_bytes = size - content > loose ? size - content - loose : 0;
  return Room{content - pointers + loose, cells ? cell_bytes / cells + 2 : 0};
}

// Entries the file's copy of a page still has room for that make it full
// all the same: those the WAL's newer copy may hold.
constexpr std::size_t kRoomForMore = 4;
bool Room::full() const { return free < kRoomForMore * cell; }

// An inner page on a way down: its children, the one taken, and whether it
// lacks the room for one more divider.
struct Level {
  std::vector<std::uint32_t> children;
  std::size_t at = 0;
  bool full = false;
  std::size_t cell = 0;  // its cells' mean size
};

// An inner page's children (its right child last) and room, from its
// bytes (its header at `h`); nullopt where it is not an inner page or
// makes no sense.
std::optional<Level> inner_level(const unsigned char* b, std::size_t h, std::size_t size) {
  if (size < h + 12 || (b[h] != kInnerIndex && b[h] != kInnerTable)) return std::nullopt;
  const std::uint32_t cells = tree_u16(&b[h + 3]);
  if (h + 12 + 2 * std::size_t{cells} > size) return std::nullopt;
  Level l;
  for (std::uint32_t i = 0; i < cells; ++i) {
    const std::size_t cell = tree_u16(&b[h + 12 + 2 * i]);
    if (cell + 4 > size) return std::nullopt;
    l.children.push_back(tree_u32(&b[cell]));
  }
  l.children.push_back(tree_u32(&b[h + 8]));
  const auto room = room_of(b, h, 12, size);
  if (!room) return std::nullopt;
  l.full = room->full();
  l.cell = room->cell;
  return l;
}

// SQLite's split takes the page and the two children next to it under
// their parent: at either end, the two on its one side.
void split_siblings(const Level& parent, std::vector<std::uint32_t>& out) {
  const std::size_t last = parent.children.size() - 1;
  const std::size_t at = parent.at;
  const std::size_t first = last < 2 || at == 0 ? 0 : (at == last ? last - 2 : at - 1);
  for (std::size_t i = first; i <= std::min(last, first + 2); ++i)
    if (i != at) out.push_back(parent.children[i]);
}

// Once the page under the last of `way` (the inner pages down to it, from
// the root) gives that one a divider more: the splits of each full page
// above it in turn, their others, up to the first with room (a full root
// splits alone).
void splits_above(const std::vector<Level>& way, std::vector<std::uint32_t>& out) {
  for (std::size_t i = way.size(); i-- > 1 && way[i].full;) split_siblings(way[i - 1], out);
}

// A new entry's way down its index, a page at a time.
struct Descent {
  const NewEntry* e = nullptr;
  std::uint32_t page = 0;              // the page to read next
  std::vector<Level> way;              // the inner pages above it, from the root
  std::vector<std::uint32_t> siblings; // a full leaf's split's others
  // Where the split leaves the parent one divider more (the leaf and its
  // siblings do not hold their cells and the new one), the full parent's
  // split's others, and so on up while each is full (a full root splits
  // alone).
  std::vector<std::uint32_t> above;
  std::size_t leaf_used = 0, leaf_cell = 0;
  bool done = false, failed = false;
  // The leaf taken as full whatever its file's copy has room for.
  bool as_full = false;
  int depth = 0;

  // Takes the page's bytes: an inner page names the next, a leaf ends it.
  void step(const unsigned char* b, std::size_t size) {
    const std::size_t h = page == 1 ? 100 : 0;
    if (size < h + 12 || ++depth > 16) return fail();
    const std::uint32_t cells = tree_u16(&b[h + 3]);
    if (b[h] == kInnerIndex) {
      if (h + 12 + 2 * std::size_t{cells} > size) return fail();
      std::vector<std::uint32_t> children;
      std::size_t next = cells;
      for (std::uint32_t i = 0; i < cells; ++i) {
        const std::size_t cell = tree_u16(&b[h + 12 + 2 * i]);
        if (cell + 5 > size) return fail();
        children.push_back(tree_u32(&b[cell]));
        if (next != cells) continue;
        const auto p = varint(&b[cell + 4], size - cell - 4);
        if (!p) return fail();
        const std::size_t at_payload = cell + 4 + p->second;
        const std::size_t local = std::min(local_payload(p->first, size), size - std::min(size, at_payload));
        const auto c = compare_first(e->keys, &b[at_payload], local);
        if (!c) return fail();
        if (*c < 0) next = i;
      }
      children.push_back(tree_u32(&b[h + 8]));
      const auto room = room_of(b, h, 12, size);
      if (!room) return fail();
      page = children[next];
      way.push_back({std::move(children), next, room->full(), room->cell});
      return;
    }
    if (b[h] != kLeafIndex) return fail();
    done = true;
    if (way.empty()) return;  // a leaf for a root: its split reads nothing more
    const auto room = room_of(b, h, 8, size);
    if (!room) return fail();
    if (!room->full() && !as_full) return;
    leaf_used = size - h - 8 - room->free;
    leaf_cell = room->cell;
    split_siblings(way.back(), siblings);
    splits_above(way, above);
  }
  // Whether the leaf and its siblings (the file's pages, read through `f`)
  // fail to hold their cells, the dividers between them that come down
  // from the parent and the new entry, kRoomForMore more: the split then
  // makes a page more. True where a sibling cannot be read or makes no
  // sense.
  bool split_adds_a_page(sqlite3_file* f, std::int64_t page_size, std::vector<unsigned char>& buf) const {
    const auto size = static_cast<std::size_t>(page_size);
    std::size_t used = leaf_used + kRoomForMore * leaf_cell + siblings.size() * way.back().cell;
    for (std::uint32_t p : siblings) {
      if (p == 1 || !read_file_page(f, page_size, p, buf) || buf[0] != kLeafIndex) return true;
      const auto room = room_of(buf.data(), 0, 8, size);
      if (!room) return true;
      used += size - 8 - room->free;
    }
    return used > (1 + siblings.size()) * (size - 8);
  }
  void fail() { failed = true; }
  bool going() const { return !done && !failed; }
};

// The root of `ix`'s tree where a descent by bytes and ascending order
// in its first `keys` columns finds its entries' places: 0 where it does not.
std::uint32_t descent_root(Db& db, const IndexAround& ix, std::size_t keys) {
  auto row = db.one<std::int64_t>(
      "SELECT s.rootpage FROM sqlite_schema s WHERE s.name = ?1 AND s.type = 'index' AND ?2 > 0 AND "
      "(SELECT count(*) FROM pragma_index_xinfo(s.name) x WHERE x.seqno < ?2 AND x.key = 1 AND x.desc = 0 "
      "AND (x.coll IS NULL OR x.coll = 'BINARY')) = ?2",
      ix.index, static_cast<std::int64_t>(keys));
  if (!row || !*row || **row <= 0) return 0;
  return static_cast<std::uint32_t>(**row);
}

}  // namespace

void read_new_entries(Db& reader, const std::vector<NewEntry>& entries) {
  if (entries.empty()) return;
  const auto file = file_and_page_size(reader);
  std::vector<Descent> ds;
  std::map<std::pair<std::string_view, std::size_t>, std::uint32_t> roots;
  for (const NewEntry& e : entries) {
    Descent d{.e = &e};
    if (file && file->second >= 512) {
      auto [it, fresh] = roots.try_emplace({e.ix->index, e.keys.size()}, 0);
      if (fresh) it->second = descent_root(reader, *e.ix, e.keys.size());
      d.page = it->second;
    }
    if (d.page == 0) d.failed = true;
    ds.push_back(std::move(d));
  }
  std::vector<unsigned char> buf;
  auto missing_of = [&](std::vector<std::uint32_t> pages) {
    // Those the system's cache holds need no thread to read them.
    std::erase_if(pages, [&](std::uint32_t p) {
      return pages_in_system_cache(reader.raw(), (std::int64_t{p} - 1) * file->second, file->second).value_or(0) == 1;
    });
    return pages;
  };
  while (file) {
    std::vector<std::uint32_t> level;
    for (const Descent& d : ds)
      if (d.going()) level.push_back(d.page);
    if (level.empty()) break;
    read_pages_together(reader, missing_of(std::move(level)));
    for (Descent& d : ds) {
      if (!d.going()) continue;
      if (!read_file_page(file->first, file->second, d.page, buf)) d.fail();
      else d.step(buf.data(), buf.size());
    }
  }
  std::vector<std::uint32_t> siblings;
  for (const Descent& d : ds) siblings.insert(siblings.end(), d.siblings.begin(), d.siblings.end());
  if (!siblings.empty()) read_pages_together(reader, missing_of(std::move(siblings)));
  // Where a split leaves a full parent one divider more, its split's pages
  // too: one wait more, off the mutex, and none under it.
  std::vector<std::uint32_t> above;
  for (const Descent& d : ds)
    if (!d.failed && !d.above.empty() && d.split_adds_a_page(file->first, file->second, buf))
      above.insert(above.end(), d.above.begin(), d.above.end());
  if (!above.empty()) read_pages_together(reader, missing_of(std::move(above)));
  for (const Descent& d : ds) {
    if (!d.failed) continue;
    const auto& k = d.e->keys;
    if (k.size() == 1) std::visit([&](const auto& a) { (void)read_around(reader, *d.e->ix, a); }, k[0]);
    else if (k.size() == 2)
      std::visit([&](const auto& a, const auto& b) { (void)read_around(reader, *d.e->ix, a, b); }, k[0], k[1]);
  }
}

std::optional<std::vector<std::uint32_t>> new_entry_siblings(Db& db, const NewEntry& e, bool as_full) {
  const auto file = file_and_page_size(db);
  if (!file || file->second < 512) return std::nullopt;
  const auto [f, page_size] = *file;
  Descent d{.e = &e, .page = descent_root(db, *e.ix, e.keys.size()), .as_full = as_full};
  if (d.page == 0) return std::nullopt;
  // Asked of the cache first: a read here, under the mutex, never waits.
  auto cached = [&](std::uint32_t p) {
    return pages_in_system_cache(db.raw(), (std::int64_t{p} - 1) * page_size, page_size) == 1;
  };
  std::vector<unsigned char> buf;
  while (d.going()) {
    if (!cached(d.page)) return std::nullopt;
    CacheOnlyReads only;
    if (!read_file_page(f, page_size, d.page, buf)) return std::nullopt;
    d.step(buf.data(), buf.size());
  }
  if (d.failed) return std::nullopt;
  // The pages above are judged by the siblings, once those are in the
  // cache: the next probe, after they are read, asks for them.
  if (!d.above.empty() && std::all_of(d.siblings.begin(), d.siblings.end(), cached)) {
    CacheOnlyReads only;
    if (as_full || d.split_adds_a_page(f, page_size, buf))
      d.siblings.insert(d.siblings.end(), d.above.begin(), d.above.end());
  }
  // Those the shared connection keeps (the working set's, once walked)
  // SQLite reads from memory.
  std::erase_if(d.siblings, [&](std::uint32_t p) { return cached(p) || keeps_page(db.raw(), p); });
  return std::move(d.siblings);
}

void read_end_splits(Db& reader, const std::vector<std::string>& trees) {
  const auto file = file_and_page_size(reader);
  if (!file || file->second < 512 || trees.empty()) return;
  const auto [f, page_size] = *file;
  struct Edge {
    std::uint32_t page = 0;
    std::vector<Level> way;
  };
  std::vector<Edge> edges;
  for (const std::string& tree : trees) {
    auto root = reader.one<std::int64_t>("SELECT rootpage FROM sqlite_schema WHERE name = ?1", tree);
    if (root && *root && **root > 0) edges.push_back({static_cast<std::uint32_t>(**root), {}});
  }
  std::vector<unsigned char> buf;
  for (int depth = 0; depth < 16; ++depth) {
    std::vector<std::uint32_t> level;
    for (const Edge& e : edges)
      if (e.page != 0) level.push_back(e.page);
    if (level.empty()) break;
    read_pages_together(reader, level);
    for (Edge& e : edges) {
      if (e.page == 0) continue;
      std::optional<Level> l;
      if (read_file_page(f, page_size, e.page, buf)) l = inner_level(buf.data(), e.page == 1 ? 100 : 0, buf.size());
      if (!l) {
        e.page = 0;  // a leaf, the way's end (or what makes no sense)
        continue;
      }
      l->at = l->children.size() - 1;
      e.page = l->children.back();
      e.way.push_back(std::move(*l));
    }
  }
  // The last leaf's split gives its parent a divider more.
  std::vector<std::uint32_t> pages;
  for (const Edge& e : edges) splits_above(e.way, pages);
  read_pages_together(reader, pages);
}

std::optional<std::vector<std::uint32_t>> end_split_siblings(Db& db, const std::string& tree) {
  const auto file = file_and_page_size(db);
  if (!file || file->second < 512) return std::nullopt;
  const auto [f, page_size] = *file;
  auto root = db.one<std::int64_t>("SELECT rootpage FROM sqlite_schema WHERE name = ?1", tree);
  if (!root || !*root || **root <= 0) return std::nullopt;
  auto cached = [&](std::uint32_t p) {
    return pages_in_system_cache(db.raw(), (std::int64_t{p} - 1) * page_size, page_size) == 1;
  };
  std::vector<Level> way;
  std::vector<unsigned char> buf;
  for (auto page = static_cast<std::uint32_t>(**root); way.size() < 16;) {
    // Asked of the cache first: a read here, under the mutex, never waits.
    if (!cached(page)) return std::nullopt;
    std::optional<Level> l;
    {
      CacheOnlyReads only;
      if (!read_file_page(f, page_size, page, buf)) return std::nullopt;
      l = inner_level(buf.data(), page == 1 ? 100 : 0, buf.size());
    }
    if (!l) break;  // the last leaf
    l->at = l->children.size() - 1;
    page = l->children.back();
    way.push_back(std::move(*l));
  }
  // Each page above the last leaf taken as full: the file's copy lags the
  // WAL's by every commit since the last checkpoint (after a start, those
  // of the first half minute), so its room says little, and a split's
  // pages are two a level.
  for (Level& l : way) l.full = true;
  std::vector<std::uint32_t> pages;
  splits_above(way, pages);
  std::erase_if(pages, cached);
  return pages;
}

void read_pages_together(Db& reader, std::vector<std::uint32_t> pages, std::size_t gap, std::size_t most,
                         std::size_t at_once) {
  pages.erase(std::remove(pages.begin(), pages.end(), 0u), pages.end());
  if (pages.empty()) return;
  const auto file = file_and_page_size(reader);
  if (!file) return;
  const auto [f, page_size] = *file;
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  std::vector<CacheOnlyReads::WalRead> reads;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i + 1;
    while (j < pages.size() && pages[j] - pages[j - 1] <= gap + 1 && pages[j] - pages[i] < std::max<std::size_t>(most, 1))
      ++j;
    const std::int64_t n = std::int64_t{pages[j - 1]} - pages[i] + 1;
    reads.push_back({(std::int64_t{pages[i]} - 1) * page_size, static_cast<int>(page_size * n)});
    i = j;
  }
  read_side_by_side(f, reads, at_once);
}

namespace {

// The memory the system could give without swapping (/proc/meminfo), in
// bytes; none where it cannot be told.
std::optional<std::int64_t> memory_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::int64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit)
    if (key == "MemAvailable:") return kib * 1024;
  return std::nullopt;
}

// Appends the runs of [at, at + n) (whole pages of 4 KiB) that the system's
// cache lacks, in order, found by halving: a range the cache holds whole or
// lacks whole is told by one ask. All of it where the kernel cannot say.
void missing_runs(sqlite3* h, std::int64_t at, std::int64_t n,
                  std::vector<std::pair<std::int64_t, std::int64_t>>& runs) {
  constexpr std::int64_t kPage = 4096;
  const auto cached = pages_in_system_cache(h, at, n);
  if (cached && *cached >= (n + kPage - 1) / kPage) return;
  if (!cached || *cached == 0 || n <= kPage) {
    if (!runs.empty() && runs.back().first + runs.back().second == at) runs.back().second += n;
    else runs.emplace_back(at, n);
    return;
  }
  const std::int64_t half = (n / 2 + kPage - 1) / kPage * kPage;
  missing_runs(h, at, half, runs);
  missing_runs(h, at + half, n - half, runs);
}

}  // namespace

bool read_file_in_order(Db& reader) {
  sqlite3_file* f = file_of(reader, SQLITE_FCNTL_FILE_POINTER);
  sqlite3_int64 size = 0;
  if (!f || f->pMethods->xFileSize(f, &size) != SQLITE_OK || size <= 0) return false;
  const auto free = memory_available();
  if (!free || size > *free / 2) return false;
  // Its reads and the copy's after them take what was asked and no more.
  (void)read_as_asked(reader.raw());
  const ExactReads exact;
  std::vector<char> buf(static_cast<std::size_t>(kFileInOrderBytes));
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  sqlite3_int64 part = kFileInOrderBytes;
  for (sqlite3_int64 at = 0; at < size;) {
    const sqlite3_int64 n = std::min<sqlite3_int64>(part, size - at);
    runs.clear();
    missing_runs(reader.raw(), at, n, runs);
    for (const auto& [from, len] : runs) {
      // Long work gives up at the stop (stop.h): minutes of it on an old disk.
      if (stop::requested()) return false;
      const auto began = std::chrono::steady_clock::now();
      const auto waited = thread_time_given_way();
      if (f->pMethods->xRead(f, buf.data(), static_cast<int>(len), from) != SQLITE_OK) return false;
      // The disk's time, not the wait for the tills before it.
      const auto took = std::chrono::steady_clock::now() - began - (thread_time_given_way() - waited);
      if (took >= kFileInOrderPartTook) part = std::max<sqlite3_int64>(part / 2, kFileInOrderLeastBytes);
      else if (took < kFileInOrderPartTook / 2) part = std::min<sqlite3_int64>(part * 2, kFileInOrderBytes);
      // A read from the system's cache takes microseconds.
      if (took >= std::chrono::milliseconds(1)) std::this_thread::sleep_for(took);
    }
    at += n;
  }
  return true;
}

void read_wal(Db& reader, const std::vector<CacheOnlyReads::WalRead>& reads) {
  if (reads.empty()) return;
  if (sqlite3_file* f = file_of(reader, SQLITE_FCNTL_JOURNAL_POINTER)) read_side_by_side(f, reads);
}

}  // namespace tarvo::db
