#pragma once
// One flag per writing thread, each on a cache line of its own, set while
// the thread writes a small entry beside the writer's turn (see
// write_turns.cpp). Setting its own flag costs a thread no cache line that
// another thread wrote; only a thread that takes the turn reads them all.

#include <atomic>

namespace pier::log {

// This thread's flag, claimed at its first entry and given back when the
// thread ends. Null when every flag has an owner: the thread then always
// takes the turn.
std::atomic<bool>* flagOfThisThread();

// Whether any thread's flag is set.
bool anyFlagSet();

}  // namespace pier::log
