# How every build of pier's code uses standalone Asio, header-only, with
# C++20 coroutines: the main build and the fuzz build include this file.
#
# Asio decides per translation unit whether to use aligned_alloc, by whether
# a libstdc++ header came first; frames allocated one way and freed the other
# way corrupt the heap. One choice for every unit. Coroutine frames are
# recycled per thread; the default cache of two is far fewer than a request
# nests.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
set(PIER_ASIO_DEFINITIONS ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC
                          ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=16)
