# Run by cpack once the ZIP is made. CPack adds the staged files in the order
# the file system lists them, which is a hash order on ext4 and the reverse of
# the order of creation on tmpfs: two builds of one commit on two file systems
# give the same entries in another order, so other bytes. The ZIP is made
# again here, in place, from the same staged files, their names sorted; the
# directories are made by whoever unpacks it, as they are for CPack's ZIP but
# for the ones holding a file of their own (which cmake -E tar would fill in
# the file system's order again).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  get_filename_component(parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
  file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${parent}" "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(SORT entries)
  if(entries STREQUAL "")
    message(FATAL_ERROR "${CPACK_TEMPORARY_DIRECTORY} holds no files for ${package}")
  endif()
  # The time CPack gave them: SOURCE_DATE_EPOCH, which
  # cmake/package_staging.cmake has set, and which cmake -E tar gives every
  # entry's modification, access and creation times (its --mtime would set
  # the first alone, and leave the others the staged files' own).
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set for ${package} (cmake/package_staging.cmake sets it)")
  endif()
  set(sorted "${package}.sorted")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 "SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}"
      ${CMAKE_COMMAND} -E tar cf "${sorted}" --format=zip -- ${entries}
    WORKING_DIRECTORY "${parent}" RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    file(REMOVE "${sorted}")
    message(FATAL_ERROR "could not make ${package} again in sorted order: ${error}")
  endif()
  file(RENAME "${sorted}" "${package}")
endforeach()
