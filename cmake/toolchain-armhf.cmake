# Cross build for Debian armhf (32-bit ARMv7) on a Debian amd64 machine with the armhf
# multiarch packages installed (scripts/cross.sh armhf installs them).
set(ZEL_TRIPLET arm-linux-gnueabihf)
set(ZEL_PROCESSOR arm)
set(ZEL_QEMU arm)
set(ZEL_DEB_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
