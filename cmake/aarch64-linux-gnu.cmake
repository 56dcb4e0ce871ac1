# Cross build for 64-bit ARM Linux (a Raspberry Pi 3, 4 or 5 with a 64-bit
# system) with Debian's g++-aarch64-linux-gnu, GoogleTest from the arm64
# packages of multiarch (libgtest-dev:arm64 libgmock-dev:arm64).
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The tests run under qemu-user, called by name: nothing relies on binfmt_misc
# being registered.  -L gives the emulator the arm64 C library's folder;
# the library path puts that C library before the multiarch one
# (libc6:arm64, which libncurses-dev:arm64 brings): the emulator falls back
# to the host's /lib/aarch64-linux-gnu, and the cross loader with the
# multiarch C library of another build hangs every fork.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(PELITRAX_ARM64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${PELITRAX_ARM64_SYSROOT}
    -E LD_LIBRARY_PATH=${PELITRAX_ARM64_SYSROOT}/lib)

# Libraries, headers and CMake packages of the target only: the cross C
# library's folder and the multiarch packages' (/usr/lib/aarch64-linux-gnu,
# /usr/include); programs of the host.
set(CMAKE_FIND_ROOT_PATH ${PELITRAX_ARM64_SYSROOT} /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
