#pragma once
// Whose turn it is to write. Entries leave one write each, and one thread
// writes at a time, so that entries never interleave on any destination. A
// thread that finds another writing does not wait for it: it leaves a copy
// of its (small) entry, and the writing thread writes that too, in a write
// of its own, before its turn ends. The writes are the same either way, but
// an event loop that has connections to serve does not sit idle behind
// another loop's write.
//
// An entry is left only while little is waiting; past that, and for entries
// that point at their operands (a large payload the caller reuses once the
// call returns) or that must be out before the call returns (a fatal one),
// the thread waits for its turn. So a destination that blocks (a full pipe)
// still holds every writer back, as a single lock would.

#include "log/entry_buffer.hpp"

namespace pier::log {

// Writes entry in this thread's turn, or leaves it to the thread whose turn
// it is when mayLeave allows. When the call returns, entry may be reused.
void writeInTurn(EntryBuffer& entry, bool mayLeave);

}  // namespace pier::log
