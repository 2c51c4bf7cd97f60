# The Debian package, made from a release build with: cpack -G DEB
# It holds what `cmake --install` installs, under /usr.
set(CPACK_PACKAGE_NAME tidy-words)
set(CPACK_PACKAGE_VENDOR "tidy-words developers")
# Whoever builds the package for others names themselves here. The address of
# the default is reserved for examples and never reaches anyone.
set(TIDY_WORDS_MAINTAINER "The tidy-words developers <tidy-words@example.org>" CACHE STRING
  "The package's Maintainer field, as 'Name <address>'")
if(NOT TIDY_WORDS_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "TIDY_WORDS_MAINTAINER is '${TIDY_WORDS_MAINTAINER}', not 'Name <address>' "
    "with an address at a real domain (lintian rejects one at localhost)")
endif()
set(CPACK_PACKAGE_CONTACT "${TIDY_WORDS_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tidy a comma-separated custom-words paragraph")
# dpkg shows the lines of the extended description as they are, so they are
# wrapped here.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "tidy-words reads the custom-words paragraph in Doventa.txt (words separated"
  "by commas and line ends, in the locale's encoding), removes apostrophes,"
  "lowercases and trims every word, drops empty entries and repeats, and writes"
  "the remaining words in order of first appearance, joined by commas, to"
  "Doventa_unique.txt. The output file is replaced safely: a failed or"
  "interrupted run leaves the old one whole, or the next run puts it back.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Depends line comes from the libraries the binary really links (the C
# library: ICU's data is compiled in and the C++ runtime linked statically), so
# it follows the system the package is built on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build's package is for its target, which CPack would take to be this
# machine (it asks dpkg --print-architecture), and whose C library
# dpkg-shlibdeps would look for among this machine's libraries.
if(CMAKE_CROSSCOMPILING AND DEFINED TIDY_WORDS_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TIDY_WORDS_DEB_ARCH})
endif()
# So would a build against an older C library (cmake/glibc_floor.cmake), and
# this machine's symbols file dates some old symbols by what its own headers
# may ask of them (sysconf@GLIBC_2.2.5 at 2.34, for the constants 2.34
# added), which the older headers cannot.
if((CMAKE_CROSSCOMPILING AND DEFINED TIDY_WORDS_DEB_ARCH) OR TIDY_WORDS_GLIBC_SYSROOT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_TIDY_WORDS_READELF ${CMAKE_READELF})
  set(tidy_words_deb_depends ${CMAKE_CURRENT_LIST_DIR}/deb_depends.cmake)
endif()

# The RPM's own settings, which cpack reads when it makes one; the RPM
# architecture of a cross build's target, which its toolchain file names.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packaging-rpm.cmake)
if(CMAKE_CROSSCOMPILING AND DEFINED TIDY_WORDS_RPM_ARCH)
  set(CPACK_TIDY_WORDS_RPM_ARCH ${TIDY_WORDS_RPM_ARCH})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_staging.cmake ${tidy_words_deb_depends})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_installed_size.cmake
  ${CMAKE_CURRENT_LIST_DIR}/deb_archive.cmake ${CMAKE_CURRENT_LIST_DIR}/check_package.cmake)

include(CPack)
