#pragma once
// Memory for the objects every connection makes (its TcpConnection, its
// reader, the service's state for it), kept per thread for the next
// connection, so that a new connection does not go to the allocator for
// them in the common case. A class takes part by deriving from
// Recycled<Itself>; its objects are made and destroyed as usual, only their
// memory is reused. The memory of a destroyed object joins the spares of the
// thread that destroys it: nothing refers to it any more by then.

#include <cstddef>
#include <new>
#include <utility>

#include "net/thread_spares.hpp"

namespace pier::net {

// Raw memory for one Object, freed when no thread keeps it. (One type per
// Object, so that each class has spares of its own size.)
template <typename Object>
class SpareMemory {
 public:
  SpareMemory() = default;
  explicit SpareMemory(void* memory) : memory_(memory) {}
  SpareMemory(SpareMemory&& other) noexcept : memory_(std::exchange(other.memory_, nullptr)) {}
  SpareMemory& operator=(SpareMemory&& other) noexcept {
    std::swap(memory_, other.memory_);
    return *this;
  }
  ~SpareMemory() { ::operator delete(memory_); }
  void* release() { return std::exchange(memory_, nullptr); }

 private:
  void* memory_ = nullptr;
};

template <typename Object>
class Recycled {
 public:
  static void* operator new(std::size_t size) {
    if (size == sizeof(Object)) {
      if (void* memory = Spares::take().release()) return memory;
    }
    return ::operator new(size);
  }
  static void operator delete(void* memory, std::size_t size) {
    if (memory == nullptr) return;
    if (size == sizeof(Object)) {
      Spares::keep(SpareMemory<Object>(memory));  // freed at once when enough are kept
      return;
    }
    ::operator delete(memory);
  }

 private:
  using Spares = ThreadSpares<SpareMemory<Object>, 256>;
};

}  // namespace pier::net
