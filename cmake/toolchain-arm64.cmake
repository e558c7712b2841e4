# Cross build for Debian arm64 on a Debian amd64 machine with the arm64 multiarch packages
# installed (scripts/cross.sh arm64 installs them).
set(ZEL_TRIPLET aarch64-linux-gnu)
set(ZEL_PROCESSOR aarch64)
set(ZEL_QEMU aarch64)
set(ZEL_DEB_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
