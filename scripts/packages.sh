# Debian 12 packages the build needs; sourced by setup.sh and cross.sh.
# Libraries the tool and its tests link: a cross build installs them for its architecture.
zel_libraries=(libgtest-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
               libjsoncpp-dev libbluray-dev libdvdread-dev libdvdnav-dev libudfread-dev libfuse3-dev
               libpugixml-dev libseccomp-dev libbz2-dev liblzma-dev zlib1g-dev)
# libcdio's development files exist for one architecture at a time, so the build machine's own
# are asked for by name (a cross build gets its architecture's copy aside, see cross.sh).
zel_single_arch_libraries=("libiso9660-dev:$(dpkg --print-architecture)")
# Programs of the build machine: compilers, packaging, and the tools that make the fixtures.
# clang and its runtime build the libFuzzer targets (tests/fuzz).
zel_tools=(build-essential cmake pkg-config fuse3 ffmpeg dvdauthor genisoimage xorriso python3
           libxml2-utils python3-jsonschema clang libclang-rt-14-dev)

# Installs those of the given packages that are missing, waiting for other apt users.
zel_install() {
  local missing=() package sudo=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    "${missing[@]}" > /dev/null
}
