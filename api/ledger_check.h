// api/ledger_check.h
//
// The whole check of the books against the posting rules, off the hot
// path: after each shift close, and at start-up or after a restore when the
// stored tracking state is not this program's (an update of the rules, a
// restored older copy). The comparison takes seconds on years of data, so it runs on a
// detached thread over a read connection of its own; the database mutex is
// taken only to write its marks, which the next read of the books posts.
// Books of no state of this tracking are posted in parts the same way
// (ledger::post_part), the mutex let go between parts.
// Each failure is one warning in the log.
#pragma once

#include <chrono>

#include "api/frame/lib.h"

namespace tarvo::api::ledger_check {

// Starts the check on a detached thread and returns at once; for a
// database held in memory it starts nothing.
void spawn_check(const AppState& state);
// The same at start-up and after a restore: only when the stored tracking
// state is not this program's. Books short enough for one part are posted
// before it returns; a long history begins its posting in parts.
void spawn_startup_check(const AppState& state);

// The first step of every read of the books, under the mutex: the
// caller's right to the reports, then the books brought up to date. Books
// that need a whole rebuild of much history are posted in parts on a
// thread of their own (started here when none runs); until it ends the
// read is refused with ledger::books_updating_message.
Status books_ready(const AppState& state, Db& db, const Actor& actor);
// A long list of changes the tracking made since the books were last
// read (a busy stretch of sales) posted a part at a time, each a short
// hold of the mutex with a rest between, until few are left; outside the
// mutex, before a read takes it.
void catch_up(const AppState& state, const Actor& actor);
// The first step of a read of the books for read_after: the catch-up
// runs now, books_ready under the read's hold.
std::function<Status(Db&)> books_read(const AppState& state, const Actor& actor);
// Starts the posting in parts when one is under way or needed and no
// thread posts it yet.
void spawn_posting(const AppState& state);

// Waits for the checks under way to end.
void wait_for_checks();
// Ends the checks under way early (the program is closing) and waits for
// them, until `until` at most (false: some still ran); their marks are not
// written.
bool stop_checks(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

}  // namespace tarvo::api::ledger_check
