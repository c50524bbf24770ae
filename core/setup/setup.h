// core/setup/setup.h
//
// The first-run wizard: seven steps whose state comes from the shop's data
// (its name, capital, openings, products, test sales) or from markers in
// the settings ("setup.done.<step>", "setup.skipped.<step>"), the next step
// to offer, whether the wizard and its reminder card show, and the switch
// of the online backup. A program that cannot make online copies (no
// online backup client) leaves the cloud step out: it is not listed, never
// next and keeps no card open. Markers count only when they hold exactly
// "1"; the online backup is off only for exactly "0". Reading the view
// needs manage_settings (the caller checks it); every change is the
// owner's alone, whatever a cashier was granted. One connection, one
// domain call at a time.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::setup {

struct FirstRunStatus {
  bool shop_profile = false;      // the shop has a name (not only spaces)
  bool opening_balances = false;  // entered, or the step was skipped
  bool operator==(const FirstRunStatus&) const = default;
};

Result<FirstRunStatus> first_run_status(Db& db);

// In the wizard's order.
inline constexpr std::array<std::string_view, 7> kSteps = {
    "shop", "capital", "backup", "cloud", "openings", "products", "test_sale"};

enum class StepState : std::uint8_t { Todo, Done, Skipped };
// "todo", "done", "skipped".
std::string_view step_state_text(StepState s);

struct WizardStep {
  std::string id;
  StepState state = StepState::Todo;
  bool operator==(const WizardStep&) const = default;
};

struct WizardView {
  std::vector<WizardStep> steps;
  std::optional<std::string> next;  // the first step still to do
  bool show_wizard = false;
  bool show_card = false;
  bool cloud_enabled = true;
  bool operator==(const WizardView&) const = default;
};

// `online_copies`: the program has an online backup client.
Result<WizardView> wizard_state(Db& db, bool online_copies);
// An unknown step (compared byte for byte) is NotFound "الخطوة دي مش موجودة.".
Result<WizardView> mark_step_done(Db& db, const Actor& actor, std::string_view step,
                                  bool online_copies);
// Leaves the step for later. Openings stay open: only entered balances or
// the opening-balances screen's own "no debts" make that step done.
Result<WizardView> skip_step(Db& db, const Actor& actor, std::string_view step,
                             bool online_copies);
Result<WizardView> finish_wizard(Db& db, const Actor& actor, bool online_copies);
Result<WizardView> hide_card(Db& db, const Actor& actor, bool online_copies);
// Stores the switch with its audit entry and marks the cloud step done,
// all in one transaction.
// (The online backup reads the switch with cloud::cloud_backup_enabled.)
Result<WizardView> set_cloud_enabled(Db& db, const Actor& actor, bool on, bool online_copies);

// The wizard and test sales change nothing for anyone but the owner:
// PermissionDenied(manage_settings) whatever a cashier was granted.
Status require_owner(const Actor& actor);

}  // namespace tarvo::setup
