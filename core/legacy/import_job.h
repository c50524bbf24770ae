// core/legacy/import_job.h
//
// The commit of an items file in steps, so that the tills go on beside it.
// Its plan and the item preview are made on a reader (reads only) against
// the catalogue as it stood there; under the shared mutex, each step in a
// short transaction of its own, the job then checks that the catalogue is
// where the reader found it, keeps the rows in parts (import_jobs.sql:
// nothing of the shop is written yet, and a stop, a failure or
// a start drops the job whole), turns to writing in one step that checks
// the catalogue again, and writes a part of its rows a step (the rows of
// one new product in one part) until the last step records the import.
// From that turn on the import no longer goes back: a stop or a failure
// leaves the job to the next start, which writes the rest of it before
// the server answers, as a restore's journal finishes its swap.
// The steps run one at a time, each holding the connection for its own
// transaction; customers and suppliers keep the commit of one transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/legacy/commit.h"
#include "core/legacy/plan.h"
#include "core/stock/item_workbook.h"
#include "core/store/sqlite.h"
#include "core/store/steps.h"

namespace tarvo::legacy::import {

// An items file made ready on a reader: the checked plan, the rows its
// preview keeps, the items whose quantity was changed to whole pieces, and
// the catalogue's change count the preview read.
struct ItemsReady {
  ImportPlan plan;
  std::vector<excel::ItemApplyRow> rows;
  std::unordered_set<std::uint32_t> not_whole;
  std::int64_t changes = 0;
};

inline constexpr std::size_t kRowsPerPart = 16;
inline constexpr std::string_view kImportRunning =
    "فيه نقل بيانات بيتكتب دلوقتي. استنى لما يخلص وجرّب تاني.";

// The direction check and the commit's preview, on a reader; none for a
// file of customers or suppliers. A preview row that fails answers the
// commit's "data changed" conflict, a price change the edit_prices right.
Result<std::optional<ItemsReady>> ready_items(Db& reader, const Actor& actor, std::string_view file_name,
                                              std::span<const std::uint8_t> bytes, const Choices& choices,
                                              time::Date today);

// One step under the mutex; `write` runs it there, `read` on a reader,
// `ahead` on a reader too, for a read ahead whose failure is let go.
using steps::Step;
using steps::Runner;

// The commit in steps from a file made ready; the catalogue moved before
// the writing began makes it ready again on the reader (three times at
// most, then the plan made under the mutex by the commit of one
// transaction).
Result<ImportCommitResult> commit_items_in_steps(const Runner& read, const Runner& write, const Runner& ahead,
                                                 const Actor& actor, std::string_view file_name,
                                                 std::span<const std::uint8_t> bytes,
                                                 const Choices& choices, time::Date today,
                                                 const BackupOutcome& backup, ItemsReady ready);

// At a start, before the server answers: a job left staging is dropped,
// one left writing is written to its end.
Status finish_interrupted_imports(Db& db);

// Tests: called between the steps with the stage reached ("staged" once
// every part is kept, then "written" after each part).
inline std::function<void(std::string_view stage)> between_steps_for_tests;

}  // namespace tarvo::legacy::import
