# Run by cpack before it makes a cross build's package, or one built against an
# older C library (cmake/glibc_floor.cmake), in place of
# dpkg-shlibdeps, which would look up the libraries of this machine. The
# command links the C library alone (src/CMakeLists.txt), so its Depends line
# is libc6 at the newest GLIBC_ symbol version the binary asks for: glibc
# names each version for the release that brought it, and Debian's libc6
# symbols file maps each to that release.
set(depends "")
file(GLOB_RECURSE binaries LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${CPACK_TIDY_WORDS_READELF}" --dynamic --version-info "${binary}"
    OUTPUT_VARIABLE elf ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_TIDY_WORDS_READELF} cannot read ${binary}: ${error}")
  endif()
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${elf}")
  foreach(library IN LISTS needed)
    string(REGEX REPLACE "^Shared library: \\[(.*)\\]$" "\\1" library "${library}")
    # The C library's own files, the loader among them, whatever its name
    # on the target.
    if(NOT library MATCHES "^((libc|libm|libpthread|libdl|librt)\\.so\\.[0-9]+|ld[-a-z0-9_.]*\\.so\\.[0-9]+)$")
      message(FATAL_ERROR "${binary} links ${library}, which no package is known for here: "
        "a cross build's Depends line names the C library alone")
    endif()
    set(depends libc6)
  endforeach()
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${elf}")
  foreach(version IN LISTS versions)
    string(REGEX REPLACE "^Name: GLIBC_" "" version "${version}")
    if(NOT DEFINED newest OR version VERSION_GREATER newest)
      set(newest "${version}")
    endif()
  endforeach()
endforeach()
if(depends STREQUAL "")
  message(FATAL_ERROR "no binary in ${CPACK_TEMPORARY_DIRECTORY} links the C library")
endif()
if(DEFINED newest)
  string(APPEND depends " (>= ${newest})")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
