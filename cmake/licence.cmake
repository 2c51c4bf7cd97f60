# The copyright line and notice of LICENSE, which the Debian copyright file and
# the Windows version resource carry, so that neither can disagree with it.
# Sets TIDY_WORDS_COPYRIGHT ("YEAR HOLDER") and TIDY_WORDS_LICENCE_NOTICE.
set(licence_file ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${licence_file})
file(READ ${licence_file} licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "${licence_file} has no line 'Copyright (c) YEAR HOLDER' before its notice")
endif()
set(TIDY_WORDS_COPYRIGHT "${CMAKE_MATCH_1}")
set(TIDY_WORDS_LICENCE_NOTICE "${CMAKE_MATCH_2}")
