#include "core/legacy/import_job.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/base/money.h"
#include "core/base/stop.h"
#include "core/base/text.h"
#include "core/catalog/catalog.h"
#include "core/catalog/products.h"
#include "core/legacy/imports.h"
#include "core/legacy/status.h"
#include "core/shop/audit.h"
#include "core/stock/stock.h"
#include "core/store/cache_only.h"
#include "core/store/lock_report.h"
#include "core/store/read_around.h"
#include "core/store/read_pages.h"

namespace tarvo::legacy::import {
namespace {

using nlohmann::json;

template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json();
}
template <class T>
std::optional<T> opt_of(const json& j, const char* key) {
  const auto& v = j.at(key);
  if (v.is_null()) return std::nullopt;
  return v.get<T>();
}

// The counts as the import's record keeps them: keys in byte order.
json counts_json(const PlanCounts& c) {
  nlohmann::ordered_json o = c;
  return json::parse(o.dump());
}

// A row as its part keeps it: what the apply reads of it (its match by
// ids alone: the rights were asked before any part).
json row_json(const excel::ItemApplyRow& r, bool not_whole, std::uint32_t file_row) {
  return {{"row", r.row},
          {"file_row", file_row},
          {"name", r.product_name},
          {"brand", r.brand},
          {"category", r.category},
          {"shade", r.shade},
          {"size", r.size},
          {"sku", opt(r.sku)},
          {"barcode", opt(r.barcode)},
          {"cost", opt(r.cost)},
          {"price", opt(r.price)},
          {"min", opt(r.min_stock)},
          {"qty", r.qty},
          {"expiry", r.expiry ? json(time::format_date(*r.expiry)) : json()},
          {"variant", r.match.variant ? json(r.match.variant->id) : json()},
          {"product", opt(r.match.product_id)},
          {"not_whole", not_whole}};
}

excel::ItemApplyRow row_of(const json& j) {
  excel::ItemApplyRow r;
  r.row = j.at("row").get<std::uint32_t>();
  r.product_name = j.at("name").get<std::string>();
  r.brand = j.at("brand").get<std::string>();
  r.category = j.at("category").get<std::string>();
  r.shade = j.at("shade").get<std::string>();
  r.size = j.at("size").get<std::string>();
  r.sku = opt_of<std::string>(j, "sku");
  r.barcode = opt_of<std::string>(j, "barcode");
  r.cost = opt_of<std::int64_t>(j, "cost");
  r.price = opt_of<std::int64_t>(j, "price");
  r.min_stock = opt_of<std::int64_t>(j, "min");
  r.qty = j.at("qty").get<std::int64_t>();
  if (auto e = opt_of<std::string>(j, "expiry")) r.expiry = time::parse_date(*e);
  if (auto v = opt_of<std::int64_t>(j, "variant")) {
    excel::ExistingVariant ev;
    ev.id = *v;
    r.match.variant = ev;
  }
  r.match.product_id = opt_of<std::int64_t>(j, "product");
  return r;
}

json actor_json(const Actor& a) {
  return {{"user_id", a.user_id},
          {"user_name", a.user_name},
          {"role", role_key(a.role)},
          {"device", a.device},
          {"main_device", a.main_device}};
}

Actor actor_of(const json& j) {
  Actor a;
  a.user_id = j.at("user_id").get<std::int64_t>();
  a.user_name = j.at("user_name").get<std::string>();
  a.role = parse_role(j.at("role").get<std::string>()).value_or(Role::Cashier);
  a.device = j.at("device").get<std::string>();
  a.main_device = j.at("main_device").get<bool>();
  return a;
}

// The rows in parts of about kRowsPerPart, in the order of their first
// rows; the rows that create one product stay in one part, so a part
// finds every product its rows name (in the shop or made by itself).
std::vector<std::vector<std::size_t>> parts_of(const std::vector<excel::ItemApplyRow>& rows) {
  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (r.match.variant || r.match.product_id) {
      groups.push_back({i});
      continue;
    }
    auto [it, fresh] =
        group_of.try_emplace(text::name_key(r.product_name) + "|" + text::name_key(r.brand), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  std::vector<std::vector<std::size_t>> parts;
  for (auto& g : groups) {
    if (parts.empty() || (!parts.back().empty() && parts.back().size() + g.size() > kRowsPerPart))
      parts.emplace_back();
    parts.back().insert(parts.back().end(), g.begin(), g.end());
  }
  for (auto& p : parts) std::sort(p.begin(), p.end());
  return parts;
}

Result<std::optional<std::int64_t>> running_job(Db& db) {
  return db.one<std::int64_t>("SELECT id FROM import_jobs ORDER BY id LIMIT 1");
}

Status drop_job(Db& db, std::int64_t job) {
  TRY(auto tx, db.begin());
  TRY(db.exec("DELETE FROM import_job_parts WHERE job_id = ?1", job));
  TRY(db.exec("DELETE FROM import_jobs WHERE id = ?1", job));
  return tx.commit();
}

// The job kept, still staging; none when the catalogue moved since the
// reader's read. Every refusal of the commit comes here, before any row.
Result<std::optional<std::int64_t>> begin_job(Db& db, const Actor& actor, const ItemsReady& ready,
                                              std::string_view file_name, const Choices& choices,
                                              const BackupOutcome& backup) {
  if (!backup)
    return fail(CoreError::conflict(std::string(kBackupFailed) + error::user_message(backup.error())));
  TRY(check_main_device(db, actor));
  TRY(imports::refuse_if_imported(db, ready.plan.sha256));
  TRY(excel::require_price_right(db, actor, ready.rows));
  TRY(auto running, running_job(db));
  if (running) return fail(CoreError::conflict(std::string(kImportRunning)));
  TRY(auto changes, excel::catalogue_changes(db));
  if (changes != ready.changes) return std::optional<std::int64_t>();
  const auto summary = summary_json(ready.plan, choices);
  const json record = {{"actor", actor_json(actor)},
                       {"now", time::now_rfc3339()},
                       {"file_name", file_name},
                       {"kind", kind_text(ready.plan.kind)},
                       {"sha256", ready.plan.sha256},
                       {"summary", summary},
                       {"details", committed_details(ready.plan, summary, file_name, *backup)}};
  TRY(auto tx, db.begin());
  TRY(db.exec("INSERT INTO import_jobs (state, sha256, record, created_at) VALUES ('staging', ?1, ?2, ?3)",
              ready.plan.sha256, record.dump(), time::now_rfc3339()));
  const std::int64_t job = db.last_insert_rowid();
  TRY(tx.commit());
  return std::optional<std::int64_t>(job);
}

// The first row of the file of each planned item, by the item's index.
std::unordered_map<std::uint32_t, std::uint32_t> file_rows(const ImportPlan& plan) {
  std::unordered_map<std::uint32_t, std::uint32_t> out;
  for (const auto& it : plan.items)
    if (!it.rows.empty()) out.emplace(it.index, it.rows.front());
  return out;
}

Status stage_parts(Db& db, std::int64_t job, const ItemsReady& ready,
                   const std::unordered_map<std::uint32_t, std::uint32_t>& file_row,
                   std::span<const std::vector<std::size_t>> parts, std::size_t first) {
  TRY(auto tx, db.begin());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    json rows = json::array();
    for (std::size_t i : parts[k]) {
      const auto& r = ready.rows[i];
      const auto f = file_row.find(r.row);
      rows.push_back(row_json(r, ready.not_whole.contains(r.row), f != file_row.end() ? f->second : r.row));
    }
    TRY(db.exec("INSERT INTO import_job_parts (job_id, part, rows) VALUES (?1, ?2, ?3)", job,
                static_cast<std::int64_t>(first + k), rows.dump()));
  }
  return tx.commit();
}

// The turn to writing: false (the job dropped) when the catalogue moved
// while the parts were kept.
Result<bool> start_writing(Db& db, std::int64_t job, std::int64_t changes) {
  TRY(auto now, excel::catalogue_changes(db));
  if (now != changes) {
    TRY(drop_job(db, job));
    return false;
  }
  TRY(db.exec("UPDATE import_jobs SET state = 'writing' WHERE id = ?1", job));
  return true;
}

// A new row whose code another item took since the preview: refused as
// the plan refuses a row, with what the plan counted of it.
json taken_json(const json& row, excel::ItemColumn column) {
  const auto qty = row.at("qty").get<std::int64_t>();
  const auto cost = opt_of<std::int64_t>(row, "cost").value_or(0);
  const bool sku = column == excel::ItemColumn::Sku;
  return {{"row", row.value("file_row", row.at("row").get<std::uint32_t>())},
          {"name", row.at("name")},
          {"message", fmt::format("{}: {}", excel::column_label(column),
                                  sku ? kSkuTakenMeanwhile : kBarcodeTakenMeanwhile)},
          {"units", qty},
          {"value", money::mul(qty, cost).value_or(0)}};
}

// A code another item took since the preview (only a write beside the
// job's own steps can): the new row is left out, a barcode is not added.
// `taken` gets each row left out.
Result<std::vector<excel::ItemApplyRow>> still_free(Db& db, std::vector<excel::ItemApplyRow> rows,
                                                    const json& kept, json& taken) {
  std::vector<excel::ItemApplyRow> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& r = rows[i];
    std::optional<std::int64_t> held;
    if (r.barcode) {
      TRY(held, db.one<std::int64_t>("SELECT id FROM variants WHERE barcode = ?1", *r.barcode));
    }
    const bool barcode_taken = held && (!r.match.variant || *held != r.match.variant->id);
    if (r.match.variant) {
      if (barcode_taken) r.barcode.reset();
      out.push_back(std::move(r));
      continue;
    }
    bool sku_taken = false;
    if (r.sku) {
      TRY(auto s, db.one<std::int64_t>("SELECT id FROM variants WHERE sku = ?1", *r.sku));
      sku_taken = s.has_value();
    }
    if (barcode_taken || sku_taken) {
      spdlog::warn("items import: row {} left out, its code was taken meanwhile", r.row);
      taken.push_back(taken_json(kept.at(i), sku_taken ? excel::ItemColumn::Sku : excel::ItemColumn::Barcode));
      continue;
    }
    out.push_back(std::move(r));
  }
  return out;
}

Result<json> job_record(Db& db, std::int64_t job) {
  TRY(auto text, db.one<std::string>("SELECT record FROM import_jobs WHERE id = ?1", job));
  if (!text) return fail(CoreError::internal("items import job without its record"));
  return json::parse(*text);
}

// What the record's counts become with the rows left out at the commit:
// each refused like a row of the plan, its pieces and value not added.
PlanCounts counts_with(PlanCounts c, const json& taken) {
  for (const auto& t : taken) {
    if (c.new_rows > 0) --c.new_rows;
    ++c.problems;
    ++c.skipped;
    c.units -= t.at("units").get<std::int64_t>();
    c.value -= t.at("value").get<std::int64_t>();
  }
  return c;
}

std::vector<PlanProblem> problems_of(const json& taken) {
  std::vector<PlanProblem> out;
  for (const auto& t : taken)
    out.push_back(PlanProblem{t.at("row").get<std::uint32_t>(), t.at("name").get<std::string>(),
                              t.at("message").get<std::string>()});
  return out;
}

// The import recorded: its id, its counts and the rows the commit left out.
struct Written {
  std::int64_t id = 0;
  PlanCounts counts;
  std::vector<PlanProblem> problems;
};

// One part written, or, with none left, the import recorded and the job
// gone: what was recorded then.
Result<std::optional<Written>> write_part(Db& db, std::int64_t job) {
  TRY(json record, job_record(db, job));
  const Actor actor = actor_of(record.at("actor"));
  TRY(auto tx, db.begin());
  std::optional<std::int64_t> part;
  json rows;
  TRY(db.each("SELECT part, rows FROM import_job_parts WHERE job_id = ?1 ORDER BY part LIMIT 1",
              [&](const Stmt& st) {
                part = st.i64(0);
                rows = json::parse(st.text(1));
              },
              job));
  if (part) {
    std::vector<excel::ItemApplyRow> apply;
    std::unordered_set<std::uint32_t> not_whole;
    for (const auto& j : rows) {
      apply.push_back(row_of(j));
      if (j.at("not_whole").get<bool>()) not_whole.insert(apply.back().row);
    }
    json& taken = record["taken"];
    if (taken.is_null()) taken = json::array();
    const auto before = taken.size();
    TRY(apply, still_free(db, std::move(apply), rows, taken));
    if (taken.size() != before)
      TRY(db.exec("UPDATE import_jobs SET record = ?1 WHERE id = ?2", record.dump(), job));
    excel::ItemApplyOutcome outcome;
    TRY(excel::apply_item_slice(db, actor, apply, record.at("now").get<std::string>(), outcome));
    for (const auto& [row, variant] : outcome.variants)
      // Its quantity was changed to whole pieces: counted at the next stock count.
      if (not_whole.contains(row)) {
        TRY(db.exec("UPDATE variants SET needs_count = 1 WHERE id = ?1", variant));
      }
    TRY(db.exec("DELETE FROM import_job_parts WHERE job_id = ?1 AND part = ?2", job, *part));
    TRY(tx.commit());
    return std::optional<Written>();
  }
  const json taken = record.value("taken", json::array());
  Written done{0, counts_with(counts_from_json(record.at("summary").at("counts")), taken), problems_of(taken)};
  json summary = record.at("summary");
  json details = record.at("details");
  summary["counts"] = details["counts"] = counts_json(done.counts);
  TRY(done.id, imports::record(db, actor, record.at("sha256").get<std::string>(),
                               record.at("kind").get<std::string>(), record.at("file_name").get<std::string>(),
                               summary));
  TRY(audit::record(db, actor, "import.committed", "import", std::to_string(done.id), details));
  TRY(db.exec("DELETE FROM import_jobs WHERE id = ?1", job));
  TRY(tx.commit());
  return std::optional<Written>(std::move(done));
}

static constexpr db::IndexAround kUnboughtBatches{"batches", "batches_unbought", "variant_id, received_at", 109,
                                                  "purchase_line_id IS NULL"};
static constexpr db::IndexAround kBatchesByVariant{"batches", "batches_variant", "variant_id", 400};
static constexpr db::IndexAround kBatchesReceived{"batches", "batches_received", "received_at", 150};
static constexpr db::IndexAround kPricesByVariant{"price_history", "price_history_variant", "variant_id, at", 120};


// Reads, on a reader before the next part's step takes the mutex, what
// its rows write that the tills' kept pages do not hold: the stock rows and
// batches of the shop's items given stock go among years of theirs.
Status read_ahead_part(Db& reader, std::int64_t job) {
  TRY(auto rows, reader.one<std::string>(
                     "SELECT rows FROM import_job_parts WHERE job_id = ?1 ORDER BY part LIMIT 1", job));
  if (!rows) return {};
  for (const auto& j : json::parse(*rows)) {
    const auto variant = opt_of<std::int64_t>(j, "variant");
    if (variant && j.at("qty").get<std::int64_t>() > 0) {
      TRY(db::read_around(reader, stock::kMovementsByVariant, *variant));
      TRY(db::read_around(reader, kUnboughtBatches, *variant));
    }
  }
  return {};
}

using db::Probe;

// The staging step's: where its parts go, after the job's last one.
void probe_staging(Probe& p, Db& db, std::int64_t job) {
  p.look([&] { return db.one<std::int64_t>("SELECT max(part) FROM import_job_parts WHERE job_id = ?1", job); });
  p.look([&] { return db.one<std::int64_t>("SELECT max(rowid) FROM import_jobs"); });
}

// The job's start's: the refusals' look-ups, and where the job goes.
void probe_start(Probe& p, Db& db, const std::string& sha256) {
  p.look([&] { return excel::catalogue_changes(db); });
  p.look([&] { return db.one<std::int64_t>("SELECT id FROM imports WHERE sha256 = ?1", sha256); });
  p.look([&] { return db.one<std::int64_t>("SELECT id FROM import_jobs WHERE sha256 = ?1", sha256); });
  p.look([&] { return db.one<std::int64_t>("SELECT max(id) FROM import_jobs"); });
}

// The turn to writing's: the catalogue's count and the job.
void probe_turn(Probe& p, Db& db, std::int64_t job) {
  p.look([&] { return excel::catalogue_changes(db); });
  p.look([&] { return db.one<std::string>("SELECT state FROM import_jobs WHERE id = ?1", job); });
}

// The search grams a new item's text adds under its name: each where it
// goes among the grams' entries.
void probe_grams(Probe& p, Db& db, const std::string& text, const std::string& name) {
  std::vector<std::string> grams;
  p.look([&]() -> Status {
    return db.each("SELECT DISTINCT g FROM (SELECT substr(?1, i, 1) AS g FROM search_positions WHERE i <= length(?1) "
                   "UNION SELECT substr(?1, i, 2) FROM search_positions WHERE i < length(?1)) "
                   "WHERE g <> '' AND instr(g, ' ') = 0",
                   [&](const Stmt& st) { grams.push_back(st.text(0)); }, text);
  });
  // An entry into a full leaf splits it with its siblings: a leaf each way.
  constexpr std::int64_t kEachWay = 40;
  for (const auto& g : grams) {
    p.look([&] {
      return db.one<std::int64_t>("SELECT count(*) FROM (SELECT 1 FROM search_grams WHERE (gram, product_name) < (?1, ?2) "
                                  "ORDER BY gram DESC, product_name DESC LIMIT ?3)",
                                  g, name, kEachWay);
    });
    p.look([&] {
      return db.one<std::int64_t>("SELECT count(*) FROM (SELECT 1 FROM search_grams WHERE (gram, product_name) >= (?1, ?2) "
                                  "ORDER BY gram, product_name LIMIT ?3)",
                                  g, name, kEachWay);
    });
  }
}

// A walk of the movements not yet in the books (their partial index) from
// where `where` seeks, in `order`: SQLite takes a partial index only for a
// query whose condition holds the index's own, so it is written here as
// the index's.
std::string unbilled(std::string_view where, std::string_view order) {
  return fmt::format("SELECT count(*) FROM (SELECT 1 FROM stock_movements INDEXED BY stock_movements_unbilled "
                     "WHERE {} AND kind IN ('receive', 'import', 'purchase', 'adjust', 'count') ORDER BY {} "
                     "LIMIT 200)",
                     where, order);
}

// A writing step's: the job's record, the part's rows, for each row what
// the apply looks up and where its new rows go among the variant's, and the
// newest ends of the trees a new item and the record write to.
void probe_part(Probe& p, Db& db, std::int64_t job) {
  auto record = p.look([&] { return db.one<std::string>("SELECT record FROM import_jobs WHERE id = ?1", job); });
  auto rows = p.look([&] {
    return db.one<std::string>("SELECT rows FROM import_job_parts WHERE job_id = ?1 ORDER BY part LIMIT 1", job);
  });
  const json r = record && *record ? json::parse(**record) : json();
  if (!r.is_null()) {
    const auto& actor = r.at("actor");
    const auto user = actor.at("user_id").get<std::int64_t>();
    const auto device = actor.at("device").get<std::string>();
    p.look([&] { return db.one<std::int64_t>("SELECT max(id) FROM audit_log"); });
    p.look([&] { return db.one<std::string>("SELECT max(at) FROM audit_log"); });
    p.look([&] { return db.one<std::int64_t>("SELECT max(id) FROM audit_log WHERE user_id = ?1", user); });
    p.look([&] { return db.one<std::string>("SELECT max(at) FROM audit_log WHERE user_id = ?1", user); });
    p.look([&] { return db.one<std::int64_t>("SELECT max(id) FROM audit_log WHERE device = ?1", device); });
    if (!rows || !*rows) {
      p.look([&] { return db.one<std::int64_t>("SELECT id FROM imports WHERE sha256 = ?1", r.at("sha256").get<std::string>()); });
      p.look([&] { return db.one<std::int64_t>("SELECT max(id) FROM imports"); });
      p.look([&] { return db.one<std::int64_t>("SELECT max(id) FROM audit_log WHERE action = 'import.committed'"); });
    }
  }
  if (!rows || !*rows) return;
  bool new_items = false;
  for (const auto& j : json::parse(**rows)) {
    if (auto code = opt_of<std::string>(j, "barcode"))
      p.look([&] { return db.one<std::int64_t>("SELECT id FROM variants WHERE barcode = ?1", *code); });
    if (auto sku = opt_of<std::string>(j, "sku"))
      p.look([&] { return db.one<std::int64_t>("SELECT id FROM variants WHERE sku = ?1", *sku); });
    const auto variant = opt_of<std::int64_t>(j, "variant");
    if (!variant) {
      new_items = true;
      const auto name = j.at("name").get<std::string>();
      const auto brand = j.at("brand").get<std::string>();
      const auto category = j.at("category").get<std::string>();
      if (!brand.empty()) p.look([&] { return catalog::find_by_name(db, catalog::CatalogKind::Brand, brand); });
      if (!category.empty())
        p.look([&] { return catalog::find_by_name(db, catalog::CatalogKind::Category, category); });
      p.look([&] { return db.one<std::int64_t>("SELECT id FROM products WHERE name = ?1 LIMIT 1", name); });
      probe_grams(p,
                  db,
                  products::search_text_of(name, brand, category, j.at("shade").get<std::string>(),
                                           j.at("size").get<std::string>(), opt_of<std::string>(j, "sku").value_or(""),
                                           opt_of<std::string>(j, "barcode").value_or("")),
                  name);
      continue;
    }
    p.look([&] { return products::get_variant(db, *variant); });
    // The product's search text made again: its brand's and category's names.
    p.look([&] {
      return db.one<std::string>(
          "SELECT COALESCE(b.name, '') || COALESCE(c.name, '') FROM variants v JOIN products p ON p.id = v.product_id "
          "LEFT JOIN brands b ON b.id = p.brand_id LEFT JOIN categories c ON c.id = p.category_id WHERE v.id = ?1",
          *variant);
    });
    p.around(db, kPricesByVariant, *variant);
    // Its row rewritten: its entry in each of the items' indexes.
    p.row(db, "variants", *variant);
    if (j.at("qty").get<std::int64_t>() <= 0) continue;
    p.around(db, stock::kMovementsByVariant, *variant);
    p.around(db, kUnboughtBatches, *variant);
    p.around(db, kBatchesByVariant, *variant);
    p.look([&] {
      return db.one<std::int64_t>("SELECT count(*) FROM stock_deficits WHERE variant_id = ?1 AND qty_open > 0",
                                  *variant);
    });
    // Its new movement among the imports' not yet in the books, by its
    // quantity (the index's IN on the kind would make a range walk read
    // every entry of those kinds): the last entries of that quantity and
    // the first after it.
    for (const auto& sql : {unbilled("kind = 'import' AND ref = 'import' AND qty_delta <= ?1", "qty_delta DESC"),
                            unbilled("kind = 'import' AND ref = 'import' AND qty_delta > ?1", "qty_delta")})
      p.look([&] { return db.one<std::int64_t>(sql, j.at("qty").get<std::int64_t>()); });
    p.row(db, "stock_variant_value", *variant);
    p.look([&] {
      return db.one<std::int64_t>(
          "SELECT count(*) FROM stock_category_value WHERE category_id = (SELECT p.category_id FROM variants v "
          "JOIN products p ON p.id = v.product_id WHERE v.id = ?1)",
          *variant);
    });
    // Its new batch goes beside its newest in the batches' other indexes.
    auto newest =
        p.look([&] { return db.one<std::int64_t>("SELECT max(id) FROM batches WHERE variant_id = ?1", *variant); });
    if (newest && *newest) p.row(db, "batches", **newest);
  }
  if (!r.is_null()) p.around(db, kBatchesReceived, r.at("now").get<std::string>());
  // Where the part's new rows go after the parts before: beside the newest.
  for (const char* table : {"stock_movements", "batches", "price_history", "audit_log"}) {
    auto newest = p.look([&] { return db.one<std::int64_t>(fmt::format("SELECT max(rowid) FROM {}", table)); });
    if (newest && *newest) p.row(db, table, **newest);
  }
  // The imports' movements not yet in the books among the other kinds'
  // (the kinds before and after them in that index): where the first of
  // them goes, and what a split there reads.
  for (const auto& sql : {unbilled("kind = 'count'", "ref DESC, qty_delta DESC, unit_cost_piasters DESC, batch_id DESC"),
                          unbilled("kind = 'purchase'", "ref, qty_delta, unit_cost_piasters, batch_id")})
    p.look([&] { return db.one<std::int64_t>(sql); });
  // The kept totals and marks every part's stock rows change.
  for (const char* table : {"ledger_changes", "catalogue_changes", "ledger_stock_value"}) p.row(db, table, 1);
  p.look([&] { return db.one<std::int64_t>("SELECT count(*) FROM ledger_dirty WHERE source = 'stock:import'"); });
  if (new_items) {
    p.look([&] { return db.one<std::int64_t>("SELECT max(id) FROM brands"); });
    p.look([&] { return db.one<std::int64_t>("SELECT count(*) FROM categories"); });
    for (const char* action : {"brand.create", "category.create"})
      p.look([&] { return db.one<std::int64_t>("SELECT max(id) FROM audit_log WHERE action = ?1", action); });
    p.look([&] { return db.one<std::int64_t>("SELECT max(id) FROM products"); });
    p.look([&] { return db.one<std::int64_t>("SELECT max(id) FROM variants"); });
  }
}

// Runs `step` under the mutex once its look-ups (`probe`) found in memory
// what it reads: while they miss, the mutex is let go, the pages they
// missed read on a reader and the look-ups tried again, kProbeRounds at
// most; the step then runs in the same hold as its last look-ups. Only
// while the disk has lately been slow under the mutex: on a disk that
// keeps up the step runs alone, as it always did.
constexpr int kProbeRounds = 4;
// `took`: the step's own run, its last look-ups with it.
Status run_found(const Runner& write_step, const Runner& ahead, const std::function<void(Probe&, Db&)>& probe,
                 const Step& step, std::chrono::steady_clock::duration& took) {
  for (int round = 1;; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!db::slow_lately()) {
      auto st = write_step(step);
      took = std::chrono::steady_clock::now() - t0;
      return st;
    }
    Probe p;
    bool ran = false;
    auto st = write_step([&](Db& db) -> Status {
      probe(p, db);
      if (p.missed() && round < kProbeRounds) return {};
      ran = true;
      return step(db);
    });
    took = std::chrono::steady_clock::now() - t0;
    if (ran || !st) return st;
    (void)ahead([&](Db& reader) -> Status {
      db::ReadAheadWatch watch;
      p.read_on(reader);
      return {};
    });
  }
}

void between(std::string_view stage) {
  if (between_steps_for_tests) between_steps_for_tests(stage);
}

}  // namespace

Result<std::optional<ItemsReady>> ready_items(Db& reader, const Actor& actor, std::string_view file_name,
                                              std::span<const std::uint8_t> bytes, const Choices& choices,
                                              time::Date today) {
  for (int tries = 1;; ++tries) {
    TRY(auto before, excel::catalogue_changes(reader));
    TRY(auto p, checked_plan(reader, actor, file_name, bytes, choices, today));
    if (p.kind != LegacyKind::Items) return std::optional<ItemsReady>();
    TRY(auto preview, excel::preview_item_rows(reader, plan_item_rows(p.items)));
    TRY(auto after, excel::catalogue_changes(reader));
    // A read without one snapshot throughout sees the catalogue move: again,
    // and at the third a count no catalogue has, so the commit plans again.
    if (before != after && tries < 3) continue;
    if (before != after) after = -1;
    for (const auto& r : preview.preview.rows)
      if (!r.errors.empty()) return fail(CoreError::conflict(std::string(kDataChanged)));
    TRY(excel::require_price_right(reader, actor, preview.apply));
    ItemsReady ready;
    for (const auto& it : p.items)
      if (it.not_whole) ready.not_whole.insert(it.index);
    ready.plan = std::move(p);
    ready.rows = std::move(preview.apply);
    ready.changes = after;
    return std::optional<ItemsReady>(std::move(ready));
  }
}

Result<ImportCommitResult> commit_items_in_steps(const Runner& read, const Runner& write_step,
                                                 const Runner& ahead, const Actor& actor, std::string_view file_name,
                                                 std::span<const std::uint8_t> bytes, const Choices& choices,
                                                 time::Date today, const BackupOutcome& backup, ItemsReady ready) {
  const Runner write = steps::resting(write_step);
  // A step whose look-ups first find in memory what it reads, then a rest.
  auto found = [&](const std::function<void(Probe&, Db&)>& probe, const Step& step) {
    std::chrono::steady_clock::duration took{};
    auto st = run_found(write_step, ahead, probe, step, took);
    steps::rest_after(took);
    return st;
  };
  for (int attempt = 0;; ++attempt) {
    if (attempt == 3) {
      // The catalogue kept moving under the reader: the plan made under
      // the mutex, in the commit's one transaction.
      std::optional<ImportCommitResult> done;
      TRY(write([&](Db& db) -> Status {
        TRY(auto r, commit(db, actor, file_name, bytes, choices, today, backup));
        done = std::move(r);
        return {};
      }));
      return std::move(*done);
    }
    if (attempt > 0) {
      std::optional<ItemsReady> again;
      TRY(read([&](Db& db) -> Status {
        TRY(auto r, ready_items(db, actor, file_name, bytes, choices, today));
        if (!r) return fail(CoreError::internal("an items file planned as another kind"));
        again = std::move(*r);
        return {};
      }));
      ready = std::move(*again);
    }
    std::optional<std::int64_t> job;
    TRY(found([&](Probe& p, Db& db) { probe_start(p, db, ready.plan.sha256); },
              [&](Db& db) -> Status {
                TRY(job, begin_job(db, actor, ready, file_name, choices, backup));
                return {};
              }));
    if (!job) continue;
    const auto parts = parts_of(ready.rows);
    const auto rows_of_file = file_rows(ready.plan);
    // Kept in steps: nothing of the shop is written yet, so a stop or a
    // failure drops the job whole.
    auto dropped = [&](const CoreError& e) -> Result<ImportCommitResult> {
      // Stopping, its parts may be too many to remove now: the next start does.
      if (auto st = write([&](Db& db) { return drop_job(db, *job); }); !st)
        spdlog::warn("items import: job {} left for the next start: {}", *job, error::diagnostic(st.error()));
      return fail(e);
    };
    constexpr std::size_t kPartsPerStep = 16;
    for (std::size_t first = 0; first < parts.size(); first += kPartsPerStep) {
      stop::hold_point("import.staging");
      if (auto st = stop::check(); !st) return dropped(st.error());
      const auto n = std::min(kPartsPerStep, parts.size() - first);
      if (auto st = found(
              [&](Probe& p, Db& db) { probe_staging(p, db, *job); },
              [&](Db& db) {
                return stage_parts(db, *job, ready, rows_of_file, std::span(parts).subspan(first, n), first);
              });
          !st)
        return dropped(st.error());
    }
    between("staged");
    if (auto st = stop::check(); !st) return dropped(st.error());
    bool writing = false;
    if (auto st = found([&](Probe& p, Db& db) { probe_turn(p, db, *job); },
                        [&](Db& db) -> Status {
                          TRY(writing, start_writing(db, *job, ready.changes));
                          return {};
                        });
        !st)
      return dropped(st.error());
    if (!writing) continue;
    // Past this turn a stop or a failure leaves the rest to the next start.
    for (;;) {
      stop::hold_point("import.part");
      TRY(stop::check());
      // One that fails leaves the step to read its own pages.
      (void)ahead([&](Db& db) {
        db::ReadAheadWatch watch;
        return read_ahead_part(db, *job);
      });
      std::optional<Written> done;
      TRY(found([&](Probe& p, Db& db) { probe_part(p, db, *job); },
                [&](Db& db) -> Status {
                  TRY(done, write_part(db, *job));
                  return {};
                }));
      if (done)
        return ImportCommitResult{*backup, done->id, done->counts, ready.plan.positive_means, ready.plan.rows_cut,
                                  std::move(done->problems)};
      between("written");
    }
  }
}

Status finish_interrupted_imports(Db& db) {
  for (;;) {
    TRY(auto job, running_job(db));
    if (!job) return {};
    TRY(auto state, db.one<std::string>("SELECT state FROM import_jobs WHERE id = ?1", *job));
    if (state.value_or("") != "writing") {
      spdlog::info("items import: a job stopped before its writing dropped");
      TRY(drop_job(db, *job));
      continue;
    }
    spdlog::info("items import: the rest of a job stopped while writing written");
    {
      // One sync for all of it: a cut before it leaves the job where it
      // stood, for the start after.
      LazyCommits lazy(db);
      for (;;) {
        TRY(auto id, write_part(db, *job));
        if (id) break;
      }
    }
    TRY(db.sync_wal());
  }
}

}  // namespace tarvo::legacy::import
