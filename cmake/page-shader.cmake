# Writes the page's script with the monitor look's shaders in it: the text
# of SHADER, its comment lines and indentation left out, in place of the
# template literal `@MONITOR_LOOK_GLSL@` in PAGE, into OUTPUT.
# Usage: cmake -DPAGE=... -DSHADER=... -DOUTPUT=... -P page-shader.cmake
file(READ "${PAGE}" page)
file(READ "${SHADER}" shader)
string(REGEX REPLACE "(^|\n)[ ]*//[^\n]*" "" shader "${shader}")
string(REGEX REPLACE "\n[ \n]+" "\n" shader "${shader}")
string(FIND "${shader}" "`" backtick)
string(FIND "${shader}" "\${" substitution)
string(FIND "${shader}" "\\" backslash)
if(NOT backtick EQUAL -1 OR NOT substitution EQUAL -1 OR NOT backslash EQUAL -1)
  message(FATAL_ERROR "${SHADER} holds a backtick, \${ or a backslash, which would end or change the page's text of it")
endif()
string(FIND "${page}" "`@MONITOR_LOOK_GLSL@`" marker)
if(marker EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no `@MONITOR_LOOK_GLSL@` for the shaders")
endif()
string(REPLACE "`@MONITOR_LOOK_GLSL@`" "`${shader}`" page "${page}")
file(WRITE "${OUTPUT}.new" "${page}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
