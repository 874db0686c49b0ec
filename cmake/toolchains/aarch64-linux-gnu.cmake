# Cross-building pier for 64-bit ARM Linux on a Debian machine of another
# architecture, with Debian's cross compiler (g++-aarch64-linux-gnu) and the
# arm64 libraries of its multiarch layout (libssl-dev:arm64):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# Asio is headers only and the same for every architecture, so the host's
# copy serves.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries are looked up in the target's multiarch directories only
# (/usr/lib/aarch64-linux-gnu), never in the host's.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config, which FindOpenSSL asks first, sees the target's .pc files
# alone; otherwise it would hand over the host's libcrypto.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
