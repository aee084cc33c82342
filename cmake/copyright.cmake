# Writes the package's copyright file, machine-readable as Debian's
# copyright format 1.0 has it: Zimbrook's own notice under the MIT licence
# (the text of LICENSE) and the font's under CC BY-SA 4.0, whose legal code
# is quoted in full, as Debian asks, from the copyright file of the font's
# package, which the build already needs.
#
# cmake -DTEMPLATE=copyright.in -DLICENSE_FILE=LICENSE -DFONT_COPYRIGHT_FILE=...
#       -DOUTPUT=copyright -P copyright.cmake

# TEXT as the body of a licence paragraph: each line indented by a space,
# a blank line written as " .".
function(licence_paragraph text out)
  string(STRIP "${text}" text)
  # Each line framed by newlines, so that no match needs "^".
  set(text "\n${text}\n")
  string(REPLACE "\n" "\n " text "${text}")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}")
  string(REGEX REPLACE "^\n|\n $" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${LICENSE_FILE}" mit)
string(FIND "${mit}" "Permission is hereby granted" start)
if(start LESS 0)
  message(FATAL_ERROR "${LICENSE_FILE} holds no MIT licence text")
endif()
string(SUBSTRING "${mit}" ${start} -1 mit)
licence_paragraph("${mit}" MIT_LICENSE_TEXT)

set(FONT_COPYRIGHT "2015-2016 VileR")
set(FONT_SOURCE "https://int10h.org/oldschool-pc-fonts/")
set(FONT_LICENSE_TEXT "")
if(EXISTS "${FONT_COPYRIGHT_FILE}")
  file(READ "${FONT_COPYRIGHT_FILE}" font_copyright)
  if(font_copyright MATCHES "\nFiles: \\*\nCopyright: ([^\n]+)")
    set(FONT_COPYRIGHT "${CMAKE_MATCH_1}")
  endif()
  if(font_copyright MATCHES "^[^\n]*\n([^\n]+\n)*Source: ([^\n]+)")
    set(FONT_SOURCE "${CMAKE_MATCH_2}")
  endif()
  # The licence's text is the lines after "License: CC-BY-SA-4.0...", each
  # indented by a space already, up to the next field or paragraph.
  string(FIND "${font_copyright}" "\nLicense: CC-BY-SA-4.0" start)
  if(start GREATER_EQUAL 0)
    string(SUBSTRING "${font_copyright}" ${start} -1 text)
    string(REGEX REPLACE "^\n[^\n]*\n" "" text "${text}")
    if(text MATCHES "^(( [^\n]*\n)+)")
      string(REGEX REPLACE "\n$" "" text "${CMAKE_MATCH_1}")
      if(text MATCHES "Attribution-ShareAlike 4.0 International")
        set(FONT_LICENSE_TEXT "${text}")
      endif()
    endif()
  endif()
endif()
if(FONT_LICENSE_TEXT STREQUAL "")
  message(WARNING "The font's licence text was not found in ${FONT_COPYRIGHT_FILE}; "
                  "the copyright file points to fonts-pc instead.")
  set(FONT_LICENSE_TEXT
      " Creative Commons Attribution-ShareAlike 4.0 International. The legal\n"
      " code in full is in the copyright file of the Debian package fonts-pc.")
  string(CONCAT FONT_LICENSE_TEXT ${FONT_LICENSE_TEXT})
endif()

file(READ "${TEMPLATE}" template)
string(CONFIGURE "${template}" copyright @ONLY)
file(WRITE "${OUTPUT}" "${copyright}")
