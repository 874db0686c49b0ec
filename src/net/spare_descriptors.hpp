#pragma once
// Descriptors a loop holds only to save work (the file server keeps a few
// small files open between requests). When the process runs short of
// descriptors they are the first to go: whoever meets the shortage (the
// accept loop, say) gives up the spares of its own thread.
//
// The shortage is met where descriptors are made, at accept in http, and
// the spares are held above it, in the file server; so the hook between
// them lives in the platform layer below both, where no include runs
// upward.

namespace pier::net {

// Gives up the calling thread's spare descriptors; set once at start-up by
// the module that holds them.
using SpareRelease = void (*)();
void setSpareDescriptorRelease(SpareRelease release);

// Gives up the calling thread's spares, if any module holds some.
void releaseSpareDescriptors();

}  // namespace pier::net
