# Writes a text with CR LF line ends for the Windows zip: the file IN as it
# is or, with GROFF set, the man page IN rendered as plain ASCII.
#   cmake [-DGROFF=groff] -DIN=... -DOUT=... -P crlf-text.cmake
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -ww ${IN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff failed on ${IN}:\n${errors}")
  endif()
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
