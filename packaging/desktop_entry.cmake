# Writes the desktop entry when the program is installed, so its Exec names the program where it
# lands: the install prefix is known only then (cmake --install --prefix). Run by the install
# rules with VINDLE_DESKTOP_TEMPLATE, VINDLE_APP_ID, VINDLE_PROGRAM (the installed program's
# absolute path, without DESTDIR) and VINDLE_ENTRY_DESTINATION (its folder) set.

# The Exec value: the program in double quotes with ", `, $ and \ escaped inside them, then the
# file's own escapes (\ doubled) and % doubled, as the desktop entry format reads it.
if(VINDLE_PROGRAM MATCHES "[\n\r\t]")
  message(FATAL_ERROR "The program's path ${VINDLE_PROGRAM} cannot stand in a desktop entry")
endif()
string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" VINDLE_EXEC "${VINDLE_PROGRAM}")
set(VINDLE_EXEC "\"${VINDLE_EXEC}\"")
string(REPLACE "\\" "\\\\" VINDLE_EXEC "${VINDLE_EXEC}")
string(REPLACE "%" "%%" VINDLE_EXEC "${VINDLE_EXEC}")

# Written straight to its place (no file of the build in between, so installs to several prefixes
# at once do not meet) and listed in the install manifest as file(INSTALL) would.
file(READ "${VINDLE_DESKTOP_TEMPLATE}" template)
string(CONFIGURE "${template}" entry @ONLY)
set(written "$ENV{DESTDIR}${VINDLE_ENTRY_DESTINATION}/${VINDLE_APP_ID}.desktop")
message(STATUS "Installing: ${written}")
file(WRITE "${written}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${written}")
