# The libraries the tool is built against, found through pkg-config, and the shared-object
# names of the two it loads by name at run time.

# Development files that cannot be installed beside the build machine's own are unpacked aside
# by scripts/cross.sh; their pkg-config folder comes first. It is set here and not in the
# toolchain file because CMake's compiler checks read that file again without this entry and
# would clear the variable for the whole run.
if(ZEL_CROSS_PKG_CONFIG_PATH)
  set(ENV{PKG_CONFIG_PATH} "${ZEL_CROSS_PKG_CONFIG_PATH}")
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(MEDIA REQUIRED IMPORTED_TARGET dvdnav dvdread libiso9660 fuse3 jsoncpp pugixml)
# The shared libav*, for the sanitizer and fuzzing builds; the tool itself links zel::av
# (avlink/).
pkg_check_modules(AV_DYNAMIC REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)

# The shared object a library is loaded by at run time: the SONAME of the library this build
# would link.
function(zel_soname library out)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE headers)
  string(REGEX MATCH "SONAME +([^\n ]+)" soname "${headers}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no SONAME read from ${library}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
# libbluray is loaded by name when a Blu-ray input needs it (platform/disc/bluray/BluRayLibrary.cpp), and
# libudfread when the image server opens an image (platform/image/server/UdfReadLibrary.cpp): their
# headers at build time, their shared objects' names from the libraries this build would link.
pkg_check_modules(BLURAY REQUIRED libbluray)
find_library(ZEL_BLURAY_LIBRARY NAMES bluray HINTS ${BLURAY_LIBRARY_DIRS} REQUIRED)
zel_soname(${ZEL_BLURAY_LIBRARY} ZEL_BLURAY_SONAME)
pkg_check_modules(UDFREAD REQUIRED libudfread)
find_library(ZEL_UDFREAD_LIBRARY NAMES udfread HINTS ${UDFREAD_LIBRARY_DIRS} REQUIRED)
zel_soname(${ZEL_UDFREAD_LIBRARY} ZEL_UDFREAD_SONAME)
