# Installation and the .deb: the tool and its image server in a folder of their own, where
# the tool finds the server beside its file; the command is a link to the tool; the report
# schemas and the manual page.
include(GNUInstallDirs)
install(TARGETS zelmediainfo zelmediainfo-image-server RUNTIME DESTINATION lib/zelmediainfo)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/command-link)
file(CREATE_LINK ../lib/zelmediainfo/zelmediainfo ${CMAKE_BINARY_DIR}/command-link/zelmediainfo
     SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/command-link/zelmediainfo DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES report/zelmediainfo-report.xsd report/zelmediainfo-report.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zelmediainfo)
# Debian keeps manual pages compressed, without a time stamp in the gzip header.
add_custom_command(OUTPUT zelmediainfo.1.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/doc/zelmediainfo.1 > zelmediainfo.1.gz
  DEPENDS doc/zelmediainfo.1)
add_custom_target(manpage ALL DEPENDS zelmediainfo.1.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelmediainfo.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# One .deb per architecture; a cross toolchain file names its Debian architecture.
if(NOT ZEL_DEB_ARCHITECTURE)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ZEL_DEB_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelmediainfo)
set(CPACK_PACKAGE_CONTACT "zelmediainfo maintainers <zelmediainfo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "reports the audio and subtitle tracks of media files, discs and disc images")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
 Given one input (a media file, a Blu-ray or DVD-Video folder, or an ISO image of one) it
 prints its audio and subtitle tracks as XML or JSON, or the key frame a seek lands on.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZEL_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies come from dpkg-shlibdeps; images are mounted through FUSE.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries loaded by name are not among the linked libraries dpkg-shlibdeps reads, so
# their packages are named: libudfread (the image server's), and libbluray where it is not
# linked in from its archive (StaticArchives.cmake).
set(zel_loaded_libraries UDFREAD)
if(NOT TARGET zel::bluray)
  list(APPEND zel_loaded_libraries BLURAY)
endif()
set(zel_loaded_packages)
foreach(loaded ${zel_loaded_libraries})
  get_filename_component(loaded_dir ${ZEL_${loaded}_LIBRARY} DIRECTORY)
  file(REAL_PATH ${loaded_dir}/${ZEL_${loaded}_SONAME} loaded_file)
  execute_process(COMMAND dpkg-query -S ${loaded_file} OUTPUT_VARIABLE loaded_package
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "[:,].*" "" loaded_package "${loaded_package}")
  if(loaded_package)
    list(APPEND zel_loaded_packages ${loaded_package})
  else()
    message(WARNING "no package found for ${loaded_file}; the .deb will not depend on it")
  endif()
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS fuse3 ${zel_loaded_packages})
if(ZEL_STATIC_AV)
  # The static program's dlopen (libbluray's, for the decryption libraries of an encrypted
  # disc) loads the shared C library, which must be of the glibc the program was linked with;
  # dpkg-shlibdeps sees no C library in a static program.
  file(WRITE ${CMAKE_BINARY_DIR}/glibc-version.cpp "#include <features.h>\nzel_glibc __GLIBC__ __GLIBC_MINOR__\n")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -E -P ${CMAKE_BINARY_DIR}/glibc-version.cpp
                  OUTPUT_VARIABLE glibc_version)
  if(NOT glibc_version MATCHES "zel_glibc ([0-9]+) ([0-9]+)")
    message(FATAL_ERROR "no glibc version read from the compiler's headers")
  endif()
  math(EXPR glibc_next "${CMAKE_MATCH_2} + 1")
  list(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${CMAKE_MATCH_1}.${CMAKE_MATCH_2})"
       "libc6 (<< ${CMAKE_MATCH_1}.${glibc_next})")
endif()
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}")
set(CPACK_STRIP_FILES ON)
include(CPack)
