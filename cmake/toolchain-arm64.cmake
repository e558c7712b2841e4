# Cross build for Debian arm64 on a Debian build machine with the arm64 multiarch packages
# installed (scripts/cross.sh arm64 installs them). Test programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

# Multiarch keeps both architectures under one root: headers and libraries of arm64 are
# found by their triplet folders, programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
# Development files that cannot be installed beside the build machine's own are unpacked aside
# (scripts/cross.sh); their pkg-config folder comes first.
set(ENV{PKG_CONFIG_PATH} "${ZEL_CROSS_PKG_CONFIG_PATH}")
set(ZEL_DEB_ARCHITECTURE arm64)
