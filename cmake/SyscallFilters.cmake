# The system-call filter of every parsing process, compiled by libseccomp when the tool is
# built, for the architecture it is built for, into ${ZEL_GENERATED_INCLUDE}/SyscallFilters.h
# (target zel_syscall_filters); a run loads the compiled programs and does not link
# libseccomp. A cross build compiles the generator for the build machine with its own
# compiler.
pkg_check_modules(SECCOMP REQUIRED libseccomp)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
  set(ZEL_SECCOMP_ARCH x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(ZEL_SECCOMP_ARCH aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(ZEL_SECCOMP_ARCH arm)
else()
  message(FATAL_ERROR "no system-call filter for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(ZEL_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated)
zel_sources_of(filter_generator generator_source)
if(CMAKE_CROSSCOMPILING)
  set(generator ${CMAKE_BINARY_DIR}/SyscallFilterGenerator)
  add_custom_command(OUTPUT ${generator}
    COMMAND c++ -O1 -std=gnu++17 ${generator_source} -lseccomp -o ${generator}
    DEPENDS ${generator_source} VERBATIM)
else()
  add_executable(SyscallFilterGenerator ${generator_source})
  target_include_directories(SyscallFilterGenerator PRIVATE ${SECCOMP_INCLUDE_DIRS})
  target_link_libraries(SyscallFilterGenerator PRIVATE ${SECCOMP_LINK_LIBRARIES})
  set(generator SyscallFilterGenerator)
endif()
add_custom_command(OUTPUT ${ZEL_GENERATED_INCLUDE}/SyscallFilters.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEL_GENERATED_INCLUDE}
  COMMAND ${generator} ${ZEL_SECCOMP_ARCH} ${ZEL_GENERATED_INCLUDE}/SyscallFilters.h
  DEPENDS ${generator} VERBATIM)
add_custom_target(zel_syscall_filters DEPENDS ${ZEL_GENERATED_INCLUDE}/SyscallFilters.h)
