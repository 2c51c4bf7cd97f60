# Makes the text file OUTPUT from INPUT for a Windows user: CR LF line ends,
# which older Notepad needs to show more than one line, and a UTF-8
# byte-order mark, by which Notepad of every version reads UTF-8 rather than
# the ANSI code page. Run as a script:
# cmake -DINPUT=... -DOUTPUT=... -P windows_text.cmake
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE ${OUTPUT} "${bom}${text}")
