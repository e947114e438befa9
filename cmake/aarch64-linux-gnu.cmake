# Cross-compiles for 64-bit ARM Linux handhelds with Debian's cross compiler and its multiarch
# arm64 libraries (dpkg --add-architecture arm64; see scripts/cross). Programs built here run on
# this machine through qemu's user-mode emulator, which CTest and build-time commands put in front.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The arm64 libraries live in /usr/lib/aarch64-linux-gnu beside the host's, not under a sysroot:
# no CMAKE_FIND_ROOT_PATH, or the find modules (CURL among them) would stop seeing them. The library
# architecture above keeps find_library in the arm64 folder.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# binfmt is not available everywhere, so the emulator is named rather than left to the kernel.
find_program(TILVANE_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TILVANE_QEMU_AARCH64})
