# The tool's code in three static libraries, built once per flavour (release, _asan, _fuzz):
# zelcore (cli/, command/, report/, tracks/, media/), zelbase (base/) and zelplatform
# (platform/). Each source folder names its own files in its CMakeLists.txt with zel_sources.

# zel_sources(PART FILE...): the calling folder's FILEs belong to PART, a layer (core, base,
# platform) or a program with a main of its own (tool, image_server, filter_generator).
function(zel_sources part)
  set(files)
  foreach(file ${ARGN})
    list(APPEND files ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZEL_SOURCES_${part} ${files})
endfunction()

# zel_sources_of(PART OUT): every file the folders named for PART.
function(zel_sources_of part out)
  get_property(files GLOBAL PROPERTY ZEL_SOURCES_${part})
  if(NOT files)
    message(FATAL_ERROR "no folder names sources of ${part}")
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# platform/ and base/ are built against an include folder that holds only services/, base/ and
# platform/ itself (whose files name each other from its root), so the appliance's own libraries
# can replace platform/: a header from above them does not compile there. Links in the build
# folder, to the source folders.
set(ZEL_SEALED_INCLUDE ${CMAKE_BINARY_DIR}/sealed-include)
file(MAKE_DIRECTORY ${ZEL_SEALED_INCLUDE})
foreach(folder services base platform)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${ZEL_SEALED_INCLUDE}/${folder} SYMBOLIC)
endforeach()

# The three layers of one build flavour, over libav* as `av` links it; the flags (sanitizers,
# fuzzing) reach everything that links them. platform/ uses base/'s local open, never the
# reverse, so each archive comes before the ones it needs.
function(zel_add_layers suffix av)
  zel_sources_of(base base_sources)
  zel_sources_of(platform platform_sources)
  zel_sources_of(core core_sources)
  add_library(zelbase${suffix} STATIC ${base_sources})
  add_library(zelplatform${suffix} STATIC ${platform_sources})
  add_library(zelcore${suffix} STATIC ${core_sources})
  target_include_directories(zelbase${suffix} PRIVATE ${ZEL_SEALED_INCLUDE})
  target_include_directories(zelplatform${suffix} PRIVATE ${ZEL_SEALED_INCLUDE})
  target_include_directories(zelcore${suffix} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zelbase${suffix} PUBLIC ${av} zel::media)
  target_link_libraries(zelplatform${suffix} PUBLIC ${av} zel::media Threads::Threads
    ${CMAKE_DL_LIBS} zelbase${suffix})
  target_include_directories(zelplatform${suffix} PRIVATE ${BLURAY_INCLUDE_DIRS}
    ${UDFREAD_INCLUDE_DIRS} ${ZEL_GENERATED_INCLUDE})
  add_dependencies(zelplatform${suffix} zel_syscall_filters)
  # The flavour over the static libav* link has libbluray linked in too (StaticArchives.cmake);
  # the others load its shared object by name.
  if(TARGET zel::bluray AND "${av}" STREQUAL "zel::av")
    target_link_libraries(zelplatform${suffix} PUBLIC zel::bluray)
    target_compile_definitions(zelplatform${suffix} PRIVATE ZEL_BLURAY_LINKED)
  endif()
  target_compile_definitions(zelplatform${suffix} PRIVATE
    ZEL_BLURAY_SONAME="${ZEL_BLURAY_SONAME}" ZEL_UDFREAD_SONAME="${ZEL_UDFREAD_SONAME}"
    ZEL_IMAGE_SERVER="zelmediainfo-image-server${suffix}")
  target_link_libraries(zelcore${suffix} PUBLIC zelplatform${suffix} zelbase${suffix})
  foreach(layer zelbase zelplatform zelcore)
    target_compile_options(${layer}${suffix} PUBLIC ${ARGN})
    target_link_options(${layer}${suffix} PUBLIC ${ARGN})
  endforeach()
endfunction()
