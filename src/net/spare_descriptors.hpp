#pragma once
// Descriptors a loop holds only to save work (the file server keeps a few
// small files open between requests). When the process runs short of
// descriptors they are the first to go: whoever meets the shortage (the
// accept loop, say) gives up the spares of its own thread.

namespace pier::net {

// Gives up the calling thread's spare descriptors; set once at start-up by
// the module that holds them.
using SpareRelease = void (*)();
void setSpareDescriptorRelease(SpareRelease release);

// Gives up the calling thread's spares, if any module holds some.
void releaseSpareDescriptors();

}  // namespace pier::net
