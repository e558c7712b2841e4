# zel::media: the disc, image, XML and JSON libraries as this build links them. With
# ZEL_STATIC_AV the tool is linked like libav* (avlink/): from the distribution's static
# archives where it ships them, with the C++ run-time linked in, so that a run maps the C
# library and little else (the dynamic loader's work is most of a short run). jsoncpp comes as
# a shared library only; its shared object would bring the shared C++ run-time back, so the
# copy in third_party/ is built instead.
add_library(zel_media INTERFACE)
add_library(zel::media ALIAS zel_media)
target_link_libraries(zel_media INTERFACE PkgConfig::MEDIA)
if(NOT ZEL_STATIC_AV)
  return()
endif()

set(zel_media_dirs ${MEDIA_LIBRARY_DIRS})
if(CMAKE_LIBRARY_ARCHITECTURE)
  list(APPEND zel_media_dirs /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}
       /lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
list(APPEND zel_media_dirs ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
set(zel_media_archives)
foreach(name dvdnav dvdread iso9660 cdio fuse3 pugixml)
  unset(found)
  find_file(found lib${name}.a PATHS ${zel_media_dirs} NO_DEFAULT_PATH NO_CACHE)
  if(NOT found)
    message(FATAL_ERROR "lib${name}.a not found in ${zel_media_dirs}")
  endif()
  list(APPEND zel_media_archives ${found})
endforeach()
find_file(zel_jsoncpp_archive libjsoncpp.a PATHS ${zel_media_dirs} NO_DEFAULT_PATH NO_CACHE)
if(zel_jsoncpp_archive)
  list(APPEND zel_media_archives ${zel_jsoncpp_archive})
else()
  add_subdirectory(${PROJECT_SOURCE_DIR}/third_party/jsoncpp ${CMAKE_BINARY_DIR}/third_party/jsoncpp)
  list(APPEND zel_media_archives zel_jsoncpp)
endif()
add_library(zel_media_headers INTERFACE)
target_include_directories(zel_media_headers INTERFACE ${MEDIA_INCLUDE_DIRS})
target_compile_options(zel_media_headers INTERFACE ${MEDIA_CFLAGS_OTHER})
set_target_properties(zel_media PROPERTIES INTERFACE_LINK_LIBRARIES "")
# Link order: the archives before what they use (libdvdnav uses libdvdread, libiso9660 libcdio).
target_link_libraries(zel_media INTERFACE ${zel_media_archives} zel_media_headers
  Threads::Threads ${CMAKE_DL_LIBS} rt m)

# libbluray from its archive as well: its shared object brought 17 more (libxml2 with ICU,
# fontconfig, freetype, png, brotli, expat, a second C library and C++ run-time), a quarter of
# a Blu-ray folder's run. Of the libraries the archive names, what only its metadata, font and
# image-file code calls stands in (platform/disc/bluray/LinkedLibraryStandIns.cpp); Debian
# ships no static libudfread, and the tool mounts images itself.
find_file(zel_bluray_archive libbluray.a PATHS ${zel_media_dirs} NO_DEFAULT_PATH NO_CACHE)
if(NOT zel_bluray_archive)
  message(FATAL_ERROR "libbluray.a not found in ${zel_media_dirs} (install libbluray-dev)")
endif()
zel_sources_of(bluray_stand_ins bluray_stand_in_sources)
add_library(zel_bluray_stand_ins OBJECT ${bluray_stand_in_sources})
add_library(zel_bluray INTERFACE)
add_library(zel::bluray ALIAS zel_bluray)
target_link_libraries(zel_bluray INTERFACE $<TARGET_OBJECTS:zel_bluray_stand_ins>
  ${zel_bluray_archive} Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(zel_bluray zel_bluray_stand_ins)
