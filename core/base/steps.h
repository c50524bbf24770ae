// core/base/steps.h
//
// Long work written in steps, each a short transaction of its own on the
// shared connection, with the mutex let go between them so the tills go
// on: the work is handed a Runner that runs one step where it belongs
// (under the mutex for a write, on a reader for a read) and answers that
// step's own error. Any thread; the runner decides where a step runs.
#pragma once

#include <functional>

#include "core/base/error.h"
#include "core/base/sqlite.h"

namespace tarvo::steps {

using Step = std::function<Status(Db&)>;
using Runner = std::function<Status(const Step&)>;

}  // namespace tarvo::steps
