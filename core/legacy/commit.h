// core/legacy/commit.h
//
// Moving a planned file into the shop. The direction check holds every
// refusal the owner can meet (not the owner at the main device, a file
// moved before, a plan with nothing to move, a balance sign that looks
// reversed and was not confirmed), so the route runs it before it takes the
// backup. The commit repeats the check inside its own transaction, refuses
// when the backup failed, and writes that plan: items through the item
// workbook's preview and apply, parties with their opening balances, the
// import record and its audit entries; a failure leaves nothing of it.
// One connection, one domain call at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/legacy/plan.h"
#include "core/store/sqlite.h"

namespace tarvo::legacy::import {

// The backup made just before the commit (its full path), or why none was.
using BackupOutcome = std::expected<std::string, CoreError>;

struct ImportCommitResult {
  std::string backup;
  std::int64_t import_id = 0;
  PlanCounts counts;
  std::optional<BalanceDirection> positive_means;
  std::optional<RowsCut> rows_cut;  // as the plan says
  // Rows the commit left out, refused as the plan refuses a row (a code
  // another item took since the preview) and counted so in `counts`.
  std::vector<PlanProblem> problems;
};

inline constexpr std::string_view kNothingToMove =
    "مفيش حاجة تتنقل من الملف ده بالاختيارات دي: كل صفوفه موجودة في المحل أو متسابة. لو عايز تضيف على "
    "اللي موجود، شغّل «موجود في المحل» في المعاينة؛ غير كده شيل الملف.";
inline constexpr std::string_view kBackupFailed =
    "مقدرناش ناخد نسخة احتياطية قبل النقل، فمانقلناش حاجة. صلّح مشكلة النسخ الأول: ";
inline constexpr std::string_view kDataChanged = "البيانات اتغيرت من وقت المعاينة. اعمل معاينة تاني.";
inline constexpr std::string_view kImportedNote = "من البرنامج القديم";
inline constexpr std::string_view kSkuTakenMeanwhile =
    "صنف تاني خد الكود ده بعد المعاينة، فالصف ده ما اتنقلش. ضيفه من شاشة الأصناف بكود تاني.";
inline constexpr std::string_view kBarcodeTakenMeanwhile =
    "صنف تاني خد الباركود ده بعد المعاينة، فالصف ده ما اتنقلش. ضيفه من شاشة الأصناف بباركود تاني.";

// The direction check, answering the plan it made. Reads only.
Result<ImportPlan> checked_plan(Db& db, const Actor& actor, std::string_view file_name,
                                std::span<const std::uint8_t> bytes, const Choices& choices,
                                time::Date today);
// The commit summary the import record keeps, and the details of its
// "import.committed" entry.
nlohmann::json summary_json(const ImportPlan& p, const Choices& choices);
nlohmann::json committed_details(const ImportPlan& p, const nlohmann::json& summary, std::string_view file_name,
                                 std::string_view backup);

// Reads only.
Status check_balance_direction(Db& db, const Actor& actor, std::string_view file_name,
                               std::span<const std::uint8_t> bytes, const Choices& choices,
                               time::Date today);
Result<ImportCommitResult> commit(Db& db, const Actor& actor, std::string_view file_name,
                                  std::span<const std::uint8_t> bytes, const Choices& choices,
                                  time::Date today, const BackupOutcome& backup);

}  // namespace tarvo::legacy::import
