# Cross build for Debian armhf on a Debian build machine with the armhf multiarch packages
# installed (scripts/cross.sh armhf installs them). Test programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)

# Multiarch keeps both architectures under one root: headers and libraries of armhf are
# found by their triplet folders, programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
# Development files that cannot be installed beside the build machine's own are unpacked aside
# (scripts/cross.sh); their pkg-config folder comes first.
set(ENV{PKG_CONFIG_PATH} "${ZEL_CROSS_PKG_CONFIG_PATH}")
set(ZEL_DEB_ARCHITECTURE armhf)
