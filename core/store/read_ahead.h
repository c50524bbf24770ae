// core/store/read_ahead.h
//
// A long read beside what is done with its rows: a thread of its own steps
// the statement and hands the rows over in blocks, while the caller's
// thread takes each full block in turn, so stepping and using overlap.
//
// The statement's connection belongs to the reading thread from the call
// until it returns: the caller touches neither the connection nor the
// statement meanwhile (its callbacks run on the two threads as stated
// below). Blocks are the caller's, kReadAheadBlocks of them, reused round
// the ring; a block is filled again only after its take returned.
#pragma once

#include <cstddef>
#include <functional>

#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo {

inline constexpr std::size_t kReadAheadBlocks = 4;

// Steps `st` to its end. Each row goes to `add(block, index, st)` on the
// reading thread: `block` below kReadAheadBlocks, `index` its place in that
// block from 0 (0: the block starts over). A block of `rows_per_block` rows,
// and the last block when it holds any, then goes to `take(block, rows)` on
// the caller's thread, blocks in the statement's order. A failed step, or a
// failed take, stops both threads and is what returns; the rows handed over
// before a failed step must then be thrown away, they are not all of them.
// An exception of either callback comes out of this call once both stopped.
Status read_ahead(Stmt& st, std::size_t rows_per_block,
                  const std::function<void(std::size_t block, std::size_t index, const Stmt&)>& add,
                  const std::function<Status(std::size_t block, std::size_t rows)>& take);

}  // namespace tarvo
