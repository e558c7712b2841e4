# Shared part of the Debian cross toolchains (toolchain-<arch>.cmake set ZEL_TRIPLET,
# ZEL_PROCESSOR, ZEL_QEMU and ZEL_DEB_ARCHITECTURE, then include this file).
# Test programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZEL_PROCESSOR})
set(CMAKE_C_COMPILER ${ZEL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZEL_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZEL_TRIPLET})
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${ZEL_QEMU}-static)

# Multiarch keeps both architectures under one root: headers and libraries of the target are
# found by their triplet folders, programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${ZEL_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
