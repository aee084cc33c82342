# Writes the package's copyright file: Zimbrook's own notice and the font's,
# with the font's licence in full as Debian asks, taken from the copyright
# file of the font's package, which the build already needs.
#
# cmake -DTEMPLATE=copyright.in -DFONT_COPYRIGHT_FILE=... -DOUTPUT=copyright
#       -P copyright.cmake

set(FONT_COPYRIGHT "VileR")
set(FONT_LICENSE_TEXT
    "The licence's full text is in the copyright file of the Debian package fonts-pc.")
if(EXISTS "${FONT_COPYRIGHT_FILE}")
  file(READ "${FONT_COPYRIGHT_FILE}" font_copyright)
  if(font_copyright MATCHES "\nFiles: \\*\nCopyright: ([^\n]+)")
    set(FONT_COPYRIGHT "${CMAKE_MATCH_1}")
  endif()
  # The licence is the paragraph after "License: CC-BY-SA-4.0...", its
  # lines indented by a space and blank lines written as " .".
  string(FIND "${font_copyright}" "\nLicense: CC-BY-SA-4.0" start)
  if(start GREATER_EQUAL 0)
    string(SUBSTRING "${font_copyright}" ${start} -1 text)
    string(REGEX REPLACE "^\n[^\n]*\n" "" text "${text}")
    string(FIND "${text}" "\n\n" end)
    if(end GREATER_EQUAL 0)
      string(SUBSTRING "${text}" 0 ${end} text)
    endif()
    # Each line framed by newlines, so that no match needs "^".
    set(text "\n${text}\n")
    string(REPLACE "\n .\n" "\n\n" text "${text}")
    string(REPLACE "\n .\n" "\n\n" text "${text}")
    string(REPLACE "\n " "\n" text "${text}")
    string(STRIP "${text}" text)
    if(text MATCHES "Attribution-ShareAlike 4.0 International")
      set(FONT_LICENSE_TEXT "${text}")
    endif()
  endif()
endif()
if(FONT_LICENSE_TEXT MATCHES "^The licence's full text")
  message(WARNING "The font's licence text was not found in ${FONT_COPYRIGHT_FILE}; "
                  "the copyright file points to fonts-pc instead.")
endif()

file(READ "${TEMPLATE}" template)
string(CONFIGURE "${template}" copyright @ONLY)
file(WRITE "${OUTPUT}" "${copyright}")
