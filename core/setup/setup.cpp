/*
 * Builds the wizard's view afresh on each call from the shop's data and the settings markers;
 * nothing of the view itself is stored. Every change takes the same path: the owner check, then
 * the step name where one is given, then the write, then wizard_state, so the caller gets the view
 * as it stands after the change. step_done decides what counts as done, store_done writes the done
 * marker, and the skip marker matters only for a step that is not done.
 */
#include "core/setup/setup.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/backup/cloud_state.h"
#include "core/base/permissions.h"
#include "core/base/text.h"
#include "core/cash/treasury.h"
#include "core/parties/opening.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"
#include "core/shop/shop.h"

namespace tarvo::setup {

namespace {

constexpr std::string_view kNoSuchStep = "الخطوة دي مش موجودة.";

std::string done_key(std::string_view step) { return "setup.done." + std::string(step); }
std::string skip_key(std::string_view step) { return "setup.skipped." + std::string(step); }

// A key that was never stored reads as false; a failed read is passed on as an error, not taken
// for "not set".
Result<bool> is_set(Db& db, std::string_view key) {
  TRY(auto v, settings::get(db, key));
  return v && *v == "1";
}

Status known_step(std::string_view step) {
  if (std::ranges::find(kSteps, step) == kSteps.end()) return fail(CoreError::not_found(std::string(kNoSuchStep)));
  return {};
}

// The marker alone does not finish every step. "shop", "openings" and "products" ignore it:
// marking "products" done with an empty products table succeeds, yet the step stays open until a
// product exists. "capital" and "test_sale" accept either the data or the marker.
Result<bool> step_done(Db& db, std::string_view step) {
  if (step == "shop") {
    TRY(auto profile, shop::load_profile(db));
    return !text::trim(profile.name).empty();
  }
  if (step == "capital") {
    TRY(bool capital, treasury::has_capital(db));
    if (capital) return true;
    return is_set(db, done_key(step));
  }
  if (step == "openings") return opening::status(db);
  if (step == "products") {
    TRY(auto any, db.one<bool>("SELECT EXISTS (SELECT 1 FROM products)"));
    return any.value_or(false);
  }
  if (step == "test_sale") {
    TRY(bool marked, is_set(db, done_key(step)));
    if (marked) return true;
    TRY(auto any, db.one<bool>("SELECT EXISTS (SELECT 1 FROM test_sales)"));
    return any.value_or(false);
  }
  return is_set(db, done_key(step));  // backup, cloud
}

Status store_done(Db& db, std::string_view step) {
  TRY(settings::put(db, done_key(step), "1"));
  return db.exec("DELETE FROM settings WHERE key = ?1", skip_key(step));
}

}  // namespace

Result<FirstRunStatus> first_run_status(Db& db) {
  TRY(auto profile, shop::load_profile(db));
  TRY(bool opening, opening::status(db));
  return FirstRunStatus{!text::trim(profile.name).empty(), opening};
}

// There is no default case, so a compiler can warn when a new state is left out.
std::string_view step_state_text(StepState s) {
  switch (s) {
    case StepState::Done: return "done";
    case StepState::Skipped: return "skipped";
    case StepState::Todo: break;
  }
  return "todo";
}

// A skipped step is never offered as next but still counts as unfinished. With "shop" done,
// "capital" skipped and "backup" open, next is "backup"; once every open step is done or skipped,
// next is empty and the wizard stays hidden even without its finished marker, while the card
// remains until it is hidden.
Result<WizardView> wizard_state(Db& db, bool online_copies) {
  WizardView v;
  bool all_done = true;
  for (std::string_view step : kSteps) {
    // Left out before its state is read, so an open cloud step can affect neither next nor the
    // card.
    if (step == "cloud" && !online_copies) continue;
    TRY(bool done, step_done(db, step));
    StepState state = StepState::Done;
    if (!done) {
      all_done = false;
      TRY(bool skipped, is_set(db, skip_key(step)));
      state = skipped ? StepState::Skipped : StepState::Todo;
      if (!skipped && !v.next) v.next = std::string(step);
    }
    v.steps.push_back({std::string(step), state});
  }
  TRY(bool finished, is_set(db, "setup.wizard_finished"));
  v.show_wizard = !finished && v.next.has_value();
  if (!all_done) {
    TRY(bool hidden, is_set(db, "setup.card_hidden"));
    v.show_card = !hidden;
  }
  TRY(v.cloud_enabled, cloud::cloud_backup_enabled(db));
  return v;
}

Result<WizardView> mark_step_done(Db& db, const Actor& actor, std::string_view step,
                                  bool online_copies) {
  TRY(require_owner(actor));
  TRY(known_step(step));
  TRY(store_done(db, step));
  return wizard_state(db, online_copies);
}

// Skipping a step that is already done stores the marker but changes nothing in the view.
Result<WizardView> skip_step(Db& db, const Actor& actor, std::string_view step,
                             bool online_copies) {
  TRY(require_owner(actor));
  TRY(known_step(step));
  TRY(settings::put(db, skip_key(step), "1"));
  return wizard_state(db, online_copies);
}

Result<WizardView> finish_wizard(Db& db, const Actor& actor, bool online_copies) {
  TRY(require_owner(actor));
  TRY(settings::put(db, "setup.wizard_finished", "1"));
  return wizard_state(db, online_copies);
}

Result<WizardView> hide_card(Db& db, const Actor& actor, bool online_copies) {
  TRY(require_owner(actor));
  TRY(settings::put(db, "setup.card_hidden", "1"));
  return wizard_state(db, online_copies);
}

Result<WizardView> set_cloud_enabled(Db& db, const Actor& actor, bool on, bool online_copies) {
  TRY(require_owner(actor));
  // The switch never stands without its audit entry.
  TRY(auto tx, db.begin_immediate());
  TRY(settings::put(db, "backup.cloud_enabled", on ? "1" : "0"));
  TRY(audit::record(db, actor, "backup.cloud_switched", "settings", "backup",
                    nlohmann::json{{"on", on}}));
  // Either position of the switch finishes the step: turning the backup off is a choice made too.
  // The view is built only after the commit.
  TRY(store_done(db, "cloud"));
  TRY(tx.commit());
  return wizard_state(db, online_copies);
}

Status require_owner(const Actor& actor) {
  if (actor.role != Role::Owner)
    return fail(CoreError::permission_denied(permissions::Permission::ManageSettings));
  return {};
}

}  // namespace tarvo::setup
