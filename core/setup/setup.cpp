#include "core/setup/setup.h"

#include "core/base/text.h"
#include "core/parties/opening.h"
#include "core/shop/shop.h"

namespace tarvo::setup {

Result<FirstRunStatus> first_run_status(Db& db) {
  TRY(auto profile, shop::load_profile(db));
  TRY(bool opening, opening::status(db));
  return FirstRunStatus{!text::trim(profile.name).empty(), opening};
}

}  // namespace tarvo::setup
