#include "core/store/kept_pages.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace tarvo::db {

namespace {

// SQLite's own cache, which every call is passed on to.
sqlite3_pcache_methods2 g_inner{};
bool g_installed = false;

thread_local const KeepPages* t_keep = nullptr;

struct Kept {
  sqlite3_pcache_page* page = nullptr;
  std::uint64_t round = 0;
  // The pager let it go and it stays pinned in the inner cache on our
  // behalf; false while the pager holds it (its release comes to xUnpin).
  bool held = false;
};

struct Cache {
  sqlite3_pcache* inner = nullptr;
  bool purgeable = false;
  // Made while a scope lived: a statement's own temporary table, closed
  // with it. Its pages are never kept.
  bool made_in_scope = false;
  int max_pages = 0;
  // The connection whose scope kept its pages (none kept: null).
  sqlite3* owner = nullptr;
  std::unordered_map<unsigned, Kept> by_key;
  std::unordered_map<sqlite3_pcache_page*, unsigned> key_of;
  unsigned top_key = 0;  // no kept key above it
  // Pages fetched in a scope the cache had no room to keep.
  std::int64_t short_of_room = 0;

  std::size_t room() const { return static_cast<std::size_t>(std::max(0, max_pages)) * 85 / 100; }

  // Lets go of the kept pages `drop` picks (by key and entry); those the
  // pager holds now are only forgotten (their release goes to the inner
  // cache as ever).
  template <class Drop>
  void let_go(Drop drop) {
    for (auto it = by_key.begin(); it != by_key.end();) {
      if (!drop(it->first, it->second)) {
        ++it;
        continue;
      }
      if (it->second.held) g_inner.xUnpin(inner, it->second.page, 0);
      key_of.erase(it->second.page);
      it = by_key.erase(it);
    }
  }
};

std::mutex g_caches_m;
std::unordered_set<Cache*> g_caches;

// Held while a hook runs, so one forgotten never runs after.
std::mutex g_hooks_m;
std::unordered_map<sqlite3*, std::function<void()>> g_hooks;

void tell_dropped(sqlite3* owner) {
  std::lock_guard g(g_hooks_m);
  auto it = g_hooks.find(owner);
  if (it != g_hooks.end() && it->second) it->second();
}

Cache* of(sqlite3_pcache* p) { return reinterpret_cast<Cache*>(p); }

int init(void*) { return g_inner.xInit(g_inner.pArg); }
void shutdown(void*) {
  if (g_inner.xShutdown) g_inner.xShutdown(g_inner.pArg);
}

sqlite3_pcache* create(int page_size, int extra_size, int purgeable) {
  sqlite3_pcache* inner = g_inner.xCreate(page_size, extra_size, purgeable);
  if (!inner) return nullptr;
  auto* c = new (std::nothrow) Cache;
  if (!c) {
    g_inner.xDestroy(inner);
    return nullptr;
  }
  c->inner = inner;
  c->purgeable = purgeable != 0;
  c->made_in_scope = t_keep != nullptr;
  std::lock_guard g(g_caches_m);
  g_caches.insert(c);
  return reinterpret_cast<sqlite3_pcache*>(c);
}

void cache_size(sqlite3_pcache* p, int pages) {
  Cache* c = of(p);
  c->max_pages = pages;
  // A smaller cache than its kept pages need: all go back to SQLite.
  if (c->by_key.size() > c->room()) c->let_go([](unsigned, const Kept&) { return true; });
  g_inner.xCachesize(c->inner, pages);
}

int page_count(sqlite3_pcache* p) { return g_inner.xPagecount(of(p)->inner); }

sqlite3_pcache_page* fetch(sqlite3_pcache* p, unsigned key, int create_flag) {
  Cache* c = of(p);
  sqlite3_pcache_page* page = g_inner.xFetch(c->inner, key, create_flag);
  if (!page || (c->by_key.empty() && !t_keep)) return page;
  auto it = c->by_key.find(key);
  if (it != c->by_key.end()) {
    if (it->second.page != page) {
      c->key_of.erase(it->second.page);
      it->second.page = page;
      c->key_of[page] = key;
    }
    it->second.held = false;
    if (t_keep) it->second.round = std::max(it->second.round, t_keep->round());
    return page;
  }
  if (t_keep && c->purgeable && !c->made_in_scope) {
    c->owner = t_keep->db();
    if (c->by_key.size() >= c->room()) {
      ++c->short_of_room;
      return page;
    }
    c->by_key[key] = Kept{page, t_keep->round(), false};
    c->key_of[page] = key;
    c->top_key = std::max(c->top_key, key);
  }
  return page;
}

void unpin(sqlite3_pcache* p, sqlite3_pcache_page* page, int discard) {
  Cache* c = of(p);
  if (!c->key_of.empty()) {
    auto it = c->key_of.find(page);
    if (it != c->key_of.end()) {
      if (!discard) {
        c->by_key[it->second].held = true;
        return;
      }
      c->by_key.erase(it->second);
      c->key_of.erase(it);
    }
  }
  g_inner.xUnpin(c->inner, page, discard);
}

void rekey(sqlite3_pcache* p, sqlite3_pcache_page* page, unsigned old_key, unsigned new_key) {
  Cache* c = of(p);
  g_inner.xRekey(c->inner, page, old_key, new_key);
  auto it = c->key_of.find(page);
  if (it == c->key_of.end()) return;
  Kept k = c->by_key[old_key];
  c->by_key.erase(old_key);
  c->by_key[new_key] = k;
  it->second = new_key;
  c->top_key = std::max(c->top_key, new_key);
}

void truncate(sqlite3_pcache* p, unsigned limit) {
  Cache* c = of(p);
  // The inner cache frees these pages right after.
  bool dropped = false;
  if (!c->by_key.empty() && limit <= c->top_key) {
    const std::size_t before = c->by_key.size();
    c->let_go([&](unsigned key, const Kept&) { return key >= limit; });
    c->top_key = limit > 0 ? limit - 1 : 0;
    // The cache emptied (page 1 may stay, held by the pager).
    dropped = c->by_key.size() < before && c->by_key.size() <= 1;
  }
  g_inner.xTruncate(c->inner, limit);
  if (dropped && c->owner) tell_dropped(c->owner);
}

void destroy(sqlite3_pcache* p) {
  Cache* c = of(p);
  {
    std::lock_guard g(g_caches_m);
    g_caches.erase(c);
  }
  g_inner.xDestroy(c->inner);
  delete c;
}

void shrink(sqlite3_pcache* p) {
  if (g_inner.xShrink) g_inner.xShrink(of(p)->inner);
}

}  // namespace

bool pages_can_be_kept() { return g_installed; }

KeepPages::KeepPages(sqlite3* db, std::uint64_t round) : db_(db), round_(round) { t_keep = this; }
KeepPages::~KeepPages() { t_keep = nullptr; }

void let_go_kept_before(sqlite3* db, std::uint64_t round) {
  std::lock_guard g(g_caches_m);
  for (Cache* c : g_caches) {
    if (c->owner == db) c->let_go([&](unsigned, const Kept& k) { return k.round < round; });
  }
}

std::int64_t kept_pages(sqlite3* db) {
  std::lock_guard g(g_caches_m);
  std::int64_t n = 0;
  for (Cache* c : g_caches) {
    if (c->owner == db) n += static_cast<std::int64_t>(c->by_key.size());
  }
  return n;
}

bool keeps_page(sqlite3* db, unsigned page) {
  std::lock_guard g(g_caches_m);
  return std::any_of(g_caches.begin(), g_caches.end(),
                     [&](const Cache* c) { return c->owner == db && c->by_key.contains(page); });
}

std::int64_t pages_short_of_room(sqlite3* db) {
  std::lock_guard g(g_caches_m);
  std::int64_t n = 0;
  for (Cache* c : g_caches) {
    if (c->owner == db) n += c->short_of_room;
  }
  return n;
}

void when_kept_pages_dropped(sqlite3* db, std::function<void()> then) {
  std::lock_guard g(g_hooks_m);
  if (then) g_hooks[db] = std::move(then);
  else g_hooks.erase(db);
}

int install_kept_pages() {
  int rc = sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &g_inner);
  if (rc != SQLITE_OK || !g_inner.xCreate) return rc == SQLITE_OK ? SQLITE_ERROR : rc;
  static const sqlite3_pcache_methods2 wrapped = {
      g_inner.iVersion, nullptr, init, shutdown, create, cache_size, page_count,
      fetch,            unpin,   rekey, truncate, destroy, shrink};
  rc = sqlite3_config(SQLITE_CONFIG_PCACHE2, &wrapped);
  g_installed = rc == SQLITE_OK;
  return rc;
}

}  // namespace tarvo::db
