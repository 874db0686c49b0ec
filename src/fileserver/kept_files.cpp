#include "fileserver/kept_files.hpp"

#include <time.h>
#include <unistd.h>

#include <utility>

#include "net/file_read.hpp"
#include "net/spare_descriptors.hpp"

namespace pier::fileserver {

FileIdentity FileIdentity::of(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

bool KeptFiles::hasSettled(const FileIdentity& identity, const timespec& now) {
  const timespec& changed = identity.changed;
  const std::int64_t settledAt = static_cast<std::int64_t>(changed.tv_sec) + settleSeconds;
  if (now.tv_sec != settledAt) return now.tv_sec > settledAt;
  return now.tv_nsec >= changed.tv_nsec;
}

KeptFiles::~KeptFiles() {
  for (Entry& entry : entries_) close(entry);
}

namespace {
// Whoever meets a shortage of descriptors gives up its loop's kept files first.
const bool releaseRegistered = [] {
  net::setSpareDescriptorRelease([] { KeptFiles::ofThisThread().giveUpIdle(); });
  return true;
}();
}  // namespace

KeptFiles& KeptFiles::ofThisThread() {
  (void)releaseRegistered;
  // Per thread, and every connection lives its whole life on one loop's
  // thread: a kept descriptor is only ever used and given back there. Only
  // descriptor numbers leave this set, and each stays open while counted in
  // use. When the thread ends its set closes them all; no operation of its
  // loop runs any more by then.
  thread_local KeptFiles kept;
  return kept;
}

void KeptFiles::learnWhetherSettled(Entry& entry) {
  // Right after the stat that confirmed the identity, before anything is
  // read from the file: what is read from now on is at least as new as the
  // identity, and any later change gives the file another one.
  timespec clock{};
  ::clock_gettime(CLOCK_REALTIME, &clock);
  entry.settled = hasSettled(entry.identity, clock);
}

void KeptFiles::close(Entry& entry) {
  if (entry.descriptor >= 0) ::close(entry.descriptor);
  entry.descriptor = -1;
  entry.users = 0;
  entry.stale = false;
}

KeptFiles::Entry* KeptFiles::find(std::string_view path) {
  for (Entry& entry : entries_) {
    if (entry.descriptor >= 0 && !entry.stale && entry.path == path) return &entry;
  }
  return nullptr;
}

void KeptFiles::drop(Entry& entry) {
  if (entry.users == 0) {
    close(entry);
  } else {
    entry.stale = true;
  }
}

int KeptFiles::take(const std::string& path, struct stat& now) {
  Entry* entry = find(path);
  if (entry == nullptr) return -1;
  if (::stat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || !(entry->identity == FileIdentity::of(now))) {
    drop(*entry);
    return -1;
  }
  if (!entry->settled) learnWhetherSettled(*entry);
  ++entry->users;
  entry->lastUse = ++uses_;
  return entry->descriptor;
}

void KeptFiles::forget(std::string_view path) {
  if (Entry* entry = find(path)) drop(*entry);
}

bool KeptFiles::keep(std::string_view path, int descriptor, const struct stat& opened) {
  if (!S_ISREG(opened.st_mode) || opened.st_size > largestKeptSize) return false;
  forget(path);
  // A free slot, else the idle one used longest ago.
  Entry* slot = nullptr;
  for (Entry& entry : entries_) {
    if (entry.descriptor < 0) {
      slot = &entry;
      break;
    }
    if (entry.users == 0 && (slot == nullptr || entry.lastUse < slot->lastUse)) slot = &entry;
  }
  if (slot == nullptr) return false;  // every kept descriptor is in use
  close(*slot);
  slot->path.assign(path);
  slot->descriptor = descriptor;
  slot->identity = FileIdentity::of(opened);
  learnWhetherSettled(*slot);
  slot->sniffedType = {};
  slot->bytesRemembered = false;
  slot->bytes.clear();
  slot->users = 1;
  slot->lastUse = ++uses_;
  return true;
}

void KeptFiles::giveBack(int descriptor) {
  Entry* entry = inUse(descriptor);
  if (entry == nullptr) return;
  --entry->users;
  if (entry->stale && entry->users == 0) close(*entry);
}

const KeptFiles::Entry* KeptFiles::inUse(int descriptor) const {
  for (const Entry& entry : entries_) {
    if (entry.descriptor == descriptor && entry.users > 0) return &entry;
  }
  return nullptr;
}

KeptFiles::Entry* KeptFiles::inUse(int descriptor) {
  return const_cast<Entry*>(std::as_const(*this).inUse(descriptor));
}

std::string_view KeptFiles::sniffedType(int descriptor) const {
  const Entry* entry = inUse(descriptor);
  return entry != nullptr ? entry->sniffedType : std::string_view();
}

void KeptFiles::rememberSniffedType(int descriptor, std::string_view type) {
  Entry* entry = inUse(descriptor);
  if (entry != nullptr && entry->settled) entry->sniffedType = type;
}

const std::string* KeptFiles::settledBytes(int descriptor) {
  Entry* entry = inUse(descriptor);
  if (entry == nullptr || !entry->settled || entry->identity.size > largestRememberedSize) return nullptr;
  if (!entry->bytesRemembered) {
    const auto size = static_cast<std::size_t>(entry->identity.size);
    entry->bytes.resize(size);
    net::FileRead read = net::readFileAt(descriptor, entry->bytes.data(), size, 0);
    // Cut short since its stat: the next stat of its path ends the keeping.
    if (read.error != 0 || read.count != size) return nullptr;
    entry->bytesRemembered = true;
  }
  return &entry->bytes;
}

void KeptFiles::giveUpIdle() {
  for (Entry& entry : entries_) {
    if (entry.descriptor >= 0) drop(entry);
  }
}

std::size_t KeptFiles::count() const {
  std::size_t kept = 0;
  for (const Entry& entry : entries_) kept += entry.descriptor >= 0 ? 1 : 0;
  return kept;
}

}  // namespace pier::fileserver
