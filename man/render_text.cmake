# Renders the manual page PAGE with GROFF as plain text to OUTPUT, with CR LF
# line ends, for reading on Windows, which has no man. Run as a script:
# cmake -DGROFF=... -DPAGE=... -DOUTPUT=... -P render_text.cmake
# ASCII with no overstrike, since the page keeps to characters that every
# terminal has, so that any editor in any code page shows it as it is.
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff -man -Tascii ${PAGE} failed (${status}): ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
