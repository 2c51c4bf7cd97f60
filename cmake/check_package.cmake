# Run by cpack once the package is made. When dpkg-shlibdeps or file(1) is
# missing, CPack leaves out the Depends line with no more than a note, and the
# package installs but the command cannot start; such a package is refused.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  execute_process(COMMAND dpkg-deb --field ${package} Depends
    OUTPUT_VARIABLE depends ERROR_VARIABLE error RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT depends MATCHES "libc6")
    file(REMOVE ${package})
    get_filename_component(name ${package} NAME)
    message(FATAL_ERROR "${name} would not declare its shared-library dependencies (Depends: "
      "'${depends}' ${error}). Making it needs dpkg-shlibdeps, from the dpkg-dev package, "
      "and file.")
  endif()
endforeach()
