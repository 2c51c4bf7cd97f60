# Included by the packaging files, for cmake/package_staging.cmake.
# Two builds of one commit give the same package, wherever and by whomever
# they are made. Every file in it is stamped with SOURCE_DATE_EPOCH, as
# distributions set it; without it, with the time of the commit the sources
# are a checkout of; and without one, with the changelog's modification time,
# which an archive of the sources keeps (git archive gives every file the
# commit's time, so such an archive and a checkout make the same package).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(epoch "")
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    # Only the sources' own repository: they may sit unpacked inside another.
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
    if(status EQUAL 0 AND IS_DIRECTORY "${top}")
      file(REAL_PATH "${top}" top)
    endif()
    if(status EQUAL 0 AND top STREQUAL source)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        set(epoch "")
      endif()
    endif()
  endif()
  if(epoch STREQUAL "")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/doc/changelog epoch "%s" UTC)
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${epoch}', not a number of seconds since 1970")
endif()
set(CPACK_TIDY_WORDS_SOURCE_DATE_EPOCH "${epoch}")
