#include "log/log.hpp"

#include <unistd.h>

#include <new>

#include "log/entry_buffer.hpp"
#include "log/entry_format.hpp"
#include "log/write_turns.hpp"

namespace pier::log {

void writeEntry(Style style, std::string_view format, std::span<const Operand> operands) {
  // Logging never fails its caller: an entry that cannot be put together
  // (memory ran out) is dropped like one that cannot be written.
  try {
    thread_local EntryBuffer entry;
    formatEntry(entry, style, format, operands);
    // A fatal entry must be out before the process ends.
    writeInTurn(entry, style != Style::fatal);
    entry.trim();
  } catch (const std::bad_alloc&) {
  }
}

[[noreturn]] void exitFatal() { _exit(1); }

}  // namespace pier::log
