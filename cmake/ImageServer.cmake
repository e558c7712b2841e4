# zel_add_image_server(SUFFIX FLAG...): the image server's program of one flavour, which the
# tool starts beside itself for each image it mounts: linked to the shared C library, so that
# libudfread loads beside it, and with only the platform code that serves a volume (the
# archives' other members, libav* among them, are not pulled in, nor a shared library it does
# not use).
function(zel_add_image_server suffix)
  set(server zelmediainfo-image-server${suffix})
  zel_sources_of(image_server sources)
  add_executable(${server} ${sources})
  target_include_directories(${server} PRIVATE ${ZEL_SEALED_INCLUDE} ${UDFREAD_INCLUDE_DIRS})
  # The platform archive itself (and base's, for what platform takes from it), not the
  # targets, whose users link every libav* demuxer; the layers' flags come after the suffix.
  target_compile_options(${server} PRIVATE ${ARGN})
  # Not position-independent: its start would otherwise relocate (and so fault in) every page
  # of its tables of addresses, much of the C++ run-time's.
  target_compile_options(${server} PRIVATE -fno-pie)
  target_link_options(${server} PRIVATE -no-pie -Wl,--as-needed ${ARGN})
  target_link_libraries(${server} PRIVATE $<TARGET_FILE:zelplatform${suffix}>
    $<TARGET_FILE:zelbase${suffix}> zel::media Threads::Threads ${CMAKE_DL_LIBS})
  add_dependencies(${server} zelplatform${suffix} zelbase${suffix})
  if(ZEL_STATIC_AV)
    target_link_options(${server} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
