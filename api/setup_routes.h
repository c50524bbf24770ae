// api/setup_routes.h
//
// The first-run wizard (its view, marking a step done or skipped, finishing,
// hiding the card, the online-backup switch under /api/backup/) and the
// test sales. Every wizard route answers the whole view, so the front end
// replaces its state with any answer. Changes are the owner's alone; the
// view and the test-sale list need manage_settings.
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::setup_routes {

Router router();

}  // namespace tarvo::api::setup_routes
