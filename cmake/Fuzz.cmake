# libFuzzer targets for the code that meets outside input (clang only): tests/fuzz/run.sh.
# In that build the image server's reading can be walked without a mount; the Blu-ray title
# query still runs in its child process, as in the tool, so a libbluray crash ends the query
# and not the fuzzer.
option(ZEL_FUZZ "Build the libFuzzer targets" OFF)
if(NOT ZEL_FUZZ)
  return()
endif()
zel_add_layers(_fuzz PkgConfig::AV_DYNAMIC -fsanitize=fuzzer,address,undefined
  -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
foreach(target FuzzCommandLine FuzzDvdAttributes FuzzReports FuzzBluRayNavigation FuzzDvdIfo
        FuzzImageVolume)
  add_executable(${target} tests/fuzz/${target}.cpp)
  target_link_libraries(${target} PRIVATE zelcore_fuzz)
endforeach()
