// api/legacy_routes.h
//
// The routes of moving data over from another program: the status page,
// the upload with its first analysis, forgetting an upload, analysing it
// again with the user's overrides, the dry run and the commit (the check,
// a manual backup, then the move in one transaction). Uploads wait in the state's upload
// store (two hours, ten per user, in memory). Every route checks the owner
// at the main device first (one short call under the database mutex); the
// file is then read and analysed outside the mutex, so no upload is parsed
// for someone who may not import and no parse stalls the tills.
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::legacy_routes {

Router router();

}  // namespace tarvo::api::legacy_routes
