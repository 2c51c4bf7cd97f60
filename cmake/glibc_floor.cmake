# The oldest C library the shipped command runs on is the one it is built
# against. TIDY_WORDS_GLIBC_SYSROOT names a root holding an older glibc's
# development files (tools/cross-setup --glibc-floor unpacks Debian 11's, 2.31,
# with its libgcc), which the build then compiles and links against in place
# of this machine's. Two things of Debian 12's GCC would still ask for more:
# its static unwinder calls _dl_find_object (2.35), so the root's own
# libgcc_eh.a is linked instead, which finds the unwind tables with
# dl_iterate_phdr; and its libstdc++.a takes two symbols that
# src/os/glibc_floor_linux.cpp defines.
#
# Included before project(), which reads CMAKE_SYSROOT when it checks the
# compiler, and its function after.
set(TIDY_WORDS_GLIBC_SYSROOT "" CACHE PATH
  "A root with an older glibc's development files to build the command against (tools/cross-setup --glibc-floor)")
if(TIDY_WORDS_GLIBC_SYSROOT)
  if(NOT EXISTS "${TIDY_WORDS_GLIBC_SYSROOT}/usr/include/features.h")
    message(FATAL_ERROR "TIDY_WORDS_GLIBC_SYSROOT is '${TIDY_WORDS_GLIBC_SYSROOT}', which holds no C library "
      "headers: run tools/cross-setup --glibc-floor ARCH")
  endif()
  set(CMAKE_SYSROOT "${TIDY_WORDS_GLIBC_SYSROOT}")
  # The tests link GoogleTest and ICU, which the root has not; the lowercase
  # table's generator would take this machine's ICU. The command needs neither.
  if(TIDY_WORDS_TESTS AND NOT TIDY_WORDS_TESTS STREQUAL "AUTO")
    message(FATAL_ERROR "TIDY_WORDS_GLIBC_SYSROOT builds the command alone: configure with -DTIDY_WORDS_TESTS=OFF")
  endif()
  set(TIDY_WORDS_TESTS OFF)
  set(CMAKE_DISABLE_FIND_PACKAGE_ICU ON)
endif()

# Called after project(), before the checks of the compiler's flags. A cross
# compiler looks for the C headers in its own tree, where Debian keeps its
# own release's C library for the target, before the sysroot's: its C++
# headers and its own stay, the sysroot's C headers take the place of the
# others, in the order that #include_next of the C++ headers needs.
macro(tidy_words_glibc_floor_includes)
  if(TIDY_WORDS_GLIBC_SYSROOT)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} --sysroot=${TIDY_WORDS_GLIBC_SYSROOT} -x c++ -E -v -
      INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT search MATCHES "#include <...> search starts here:\n(.*)\nEnd of search list")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not say where it looks for headers: ${search}")
    endif()
    string(REGEX REPLACE "\n *" ";" search "${CMAKE_MATCH_1}")
    set(tidy_words_floor_includes "")
    foreach(directory IN LISTS search)
      string(STRIP "${directory}" directory)
      file(REAL_PATH "${directory}" real)
      if(real MATCHES "/c\\+\\+/[0-9]+(/|$)" OR real MATCHES "/lib/gcc(-cross)?/[^/]+/[0-9]+/include(-fixed)?$")
        string(APPEND tidy_words_floor_includes " -isystem ${real}")
      endif()
    endforeach()
    file(GLOB tidy_words_floor_multiarch LIST_DIRECTORIES true "${TIDY_WORDS_GLIBC_SYSROOT}/usr/include/*-linux-gnu*")
    foreach(directory IN LISTS tidy_words_floor_multiarch ITEMS "${TIDY_WORDS_GLIBC_SYSROOT}/usr/include")
      string(APPEND tidy_words_floor_includes " -isystem ${directory}")
    endforeach()
    string(APPEND CMAKE_CXX_FLAGS " -nostdinc${tidy_words_floor_includes}")
  endif()
endmacro()

function(tidy_words_glibc_floor target)
  if(NOT TIDY_WORDS_GLIBC_SYSROOT)
    return()
  endif()
  file(GLOB unwinder "${TIDY_WORDS_GLIBC_SYSROOT}/usr/lib/gcc/*/*/libgcc_eh.a")
  list(LENGTH unwinder count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${TIDY_WORDS_GLIBC_SYSROOT} holds not one libgcc_eh.a but: '${unwinder}'")
  endif()
  string(REGEX REPLACE "^.*/usr/lib/gcc/([^/]+)/[^/]+/libgcc_eh\\.a$" "\\1" multiarch "${unwinder}")
  set(root "${TIDY_WORDS_GLIBC_SYSROOT}")
  # A directory of its own, so that the driver's -lgcc_eh finds it first and
  # its -lgcc still finds the compiler's own libgcc.a. The driver looks for the
  # C library, and for crt1.o and the other start files, in its own tree
  # (this machine's /usr/lib/MULTIARCH) before the sysroot's: the root's come
  # first here. Options rather than link directories, which would be put in
  # the build tree's RPATH. The threads are in libpthread there, which
  # FindThreads, checking against this machine's C library, does not link.
  set(directory "${PROJECT_BINARY_DIR}/glibc-floor-unwinder")
  file(COPY "${unwinder}" DESTINATION "${directory}")
  target_link_options(${target} BEFORE PRIVATE "-B${root}/usr/lib/${multiarch}/"
    "-L${directory}" "-L${root}/usr/lib/${multiarch}" "-L${root}/lib/${multiarch}" -pthread)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/os/glibc_floor_linux.cpp")
endfunction()
