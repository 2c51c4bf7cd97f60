# Run by cpack once the files are staged and before it archives them, so that
# two builds of one commit give the same package whoever makes it.

# A ZIP holds each file's time as the local time of whoever packs it, which
# libarchive reads from TZ when it first converts one: the same package
# everywhere takes one zone, and UTC is the one ZIP readers assume.
set(ENV{TZ} UTC0)

# CPack stamps every archive member with SOURCE_DATE_EPOCH, and leaves the
# gzip headers without a time, only when it is set; without it, the time read
# when configuring stands in.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT CPACK_TIDY_WORDS_SOURCE_DATE_EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_TIDY_WORDS_SOURCE_DATE_EPOCH}")
endif()

# Directories get 0755 whatever the umask of whoever builds: the install made
# them with mkdir, which the umask cuts (even the modes that
# CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS asks for). The files have the
# modes their install rules give them.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
