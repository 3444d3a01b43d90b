# SPDX-License-Identifier: MIT
# A manual page as plain text for Windows: groff's ASCII output without bold, underline or
# overstrike, with CR LF line ends.   cmake -DPAGE=in.1 -DTEXT=out.txt -P ManText.cmake
find_program(GROFF groff REQUIRED)
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE} OUTPUT_VARIABLE text
                COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
