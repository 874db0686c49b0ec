/*
 * Holds one process-wide callback in an atomic pointer, run on the calling thread; null means
 * nothing to do.
 */
#include "net/spare_descriptors.hpp"

#include <atomic>

namespace pier::net {

namespace {
std::atomic<SpareRelease> registeredRelease{nullptr};
}

void setSpareDescriptorRelease(SpareRelease release) { registeredRelease.store(release); }

void releaseSpareDescriptors() {
  if (SpareRelease release = registeredRelease.load()) release();
}

}  // namespace pier::net
