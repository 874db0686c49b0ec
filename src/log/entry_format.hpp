#pragma once
// The text of an entry: the time stamp of the moment it is made, then its
// operands as the operation lays them out, then a line feed unless the text
// already ends with one. Plain code over the entry's buffer, run by the
// calling thread outside any lock.

#include <span>
#include <string_view>

#include "log/entry_buffer.hpp"
#include "log/log.hpp"

namespace pier::log {

// Clears entry and fills it; reads the clock before anything else.
void formatEntry(EntryBuffer& entry, Style style, std::string_view format, std::span<const Operand> operands);

}  // namespace pier::log
