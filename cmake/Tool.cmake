# The tool and its image server: as released, and the same under AddressSanitizer and
# UndefinedBehaviorSanitizer for the mutation runs. main stands apart from the layers, so the
# tests link the same code the tool runs.
zel_sources_of(tool tool_sources)
zel_add_layers("" zel::av)
zel_add_image_server("")
add_executable(zelmediainfo ${tool_sources})
target_link_libraries(zelmediainfo PRIVATE zelcore)
add_dependencies(zelmediainfo zelmediainfo-image-server)
if(ZEL_STATIC_AV)
  # A static program: the dynamic loader's work (mapping the C and maths libraries and
  # binding the program to them) was most of a run that prints little. libbluray is linked in
  # too (StaticArchives.cmake); libudfread is the image server's.
  target_link_options(zelmediainfo PRIVATE -static)
endif()

option(ZEL_SANITIZED_TOOL "Also build zelmediainfo_asan" ON)
if(ZEL_SANITIZED_TOOL)
  set(zel_asan_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  zel_add_layers(_asan PkgConfig::AV_DYNAMIC ${zel_asan_flags})
  zel_add_image_server(_asan ${zel_asan_flags})
  add_executable(zelmediainfo_asan ${tool_sources})
  target_link_libraries(zelmediainfo_asan PRIVATE zelcore_asan)
  add_dependencies(zelmediainfo_asan zelmediainfo-image-server_asan)
endif()
