# What cpack reads for the RPM alone (CPACK_PROJECT_CONFIG_FILE), made from the
# same build and staged files as the .deb with: cpack -G RPM
# Read by cpack for every generator it runs; it changes nothing but for RPM.
if(NOT CPACK_GENERATOR STREQUAL "RPM")
  return()
endif()

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# RPM's summaries begin with a capital, Debian's do not.
set(CPACK_RPM_PACKAGE_SUMMARY "Tidy a comma-separated custom-words paragraph")
# The files go where the .deb puts them: the command finds nothing relative to
# itself, so the package need not be relocatable.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
# A cross build's package is for its target, which CPack would take to be
# this machine (it asks uname -m).
if(CPACK_TIDY_WORDS_RPM_ARCH)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CPACK_TIDY_WORDS_RPM_ARCH})
endif()
# rpmbuild reads the libraries and the C library's symbol versions the command
# asks for from the binary itself (ICU's data is compiled in and the C++
# runtime linked statically), as dpkg-shlibdeps does for the .deb. It
# provides nothing another package could ask for.
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
# /usr/share/man and the others above the package's own files belong to the
# system's filesystem package; the package owns its doc directory alone.
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)

# The epoch cmake/package_staging.cmake stamps the .deb with, here before its
# pre-build step sets it.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(epoch "${CPACK_TIDY_WORDS_SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
# The changelog's one entry, of this release, dated with the epoch and signed
# by the package's maintainer; the project's changes are in the doc directory.
string(TIMESTAMP changelog_date "%a %b %d %Y" UTC)
set(CPACK_RPM_CHANGELOG_FILE "${CPACK_TOPLEVEL_DIRECTORY}/rpm-changelog")
if(NOT CPACK_TOPLEVEL_DIRECTORY)
  set(CPACK_RPM_CHANGELOG_FILE "${CPACK_PACKAGE_DIRECTORY}/rpm-changelog")
endif()
file(WRITE "${CPACK_RPM_CHANGELOG_FILE}"
  "* ${changelog_date} ${CPACK_PACKAGE_CONTACT} - ${CPACK_PACKAGE_VERSION}-${CPACK_RPM_PACKAGE_RELEASE}\n"
  "- Release ${CPACK_PACKAGE_VERSION}: its changes are in /usr/share/doc/tidy-words/changelog.gz\n")

# So that two builds of one commit give the same RPM: the build time and host
# in its header from the epoch and a fixed name, no file newer than the epoch,
# and no step of rpmbuild's own after the install (it would strip and
# compress again what CPack has staged for the .deb, and add links under
# /usr/lib/.build-id that another package of the same command would clash
# with). xz on one thread is the same bytes wherever it runs, and every rpm of
# the distributions the package is for reads it.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
  "%define packager ${CPACK_PACKAGE_CONTACT}"
  "%define _buildhost reproducible"
  "%define source_date_epoch_from_changelog 0"
  "%define use_source_date_epoch_as_buildtime 1"
  "%define clamp_mtime_to_source_date_epoch 1"
  "%define _build_id_links none"
  "%define __os_install_post %{nil}"
  "%define _binary_payload w9.xzdio")
