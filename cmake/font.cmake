# Builds the 8x14 text font from a TrueType pixel font at build time, so no
# generated bitmaps live in the source tree.

set(ZIMBROOK_FONT "/usr/share/fonts/pc/Px_IBM_EGA8.ttf" CACHE FILEPATH
    "8x14 pixel TrueType font the text-mode glyphs are rasterised from")
if(NOT EXISTS "${ZIMBROOK_FONT}")
  message(FATAL_ERROR
    "Font not found: ${ZIMBROOK_FONT}\n"
    "Install the Debian package fonts-pc (apt-get install fonts-pc) "
    "or point -DZIMBROOK_FONT=... at Px_IBM_EGA8.ttf.")
endif()

# The top of the source tree, also when this file is included from elsewhere.
get_filename_component(ZIMBROOK_FONT_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# A host tool run during the build; it picks up the global sanitizer flags,
# which is harmless since it runs natively. A cross build (the web page's)
# runs one that a native build made.
if(CMAKE_CROSSCOMPILING)
  set(ZIMBROOK_FONTGEN "" CACHE FILEPATH "fontgen from a native build of this project")
  if(NOT EXISTS "${ZIMBROOK_FONTGEN}")
    message(FATAL_ERROR "A cross build needs -DZIMBROOK_FONTGEN=... naming the fontgen of a native "
                        "build (cmake --build build --target fontgen); tools/web.sh does this.")
  endif()
  set(ZIMBROOK_FONTGEN_COMMAND "${ZIMBROOK_FONTGEN}")
else()
  add_executable(fontgen
    "${ZIMBROOK_FONT_ROOT}/tools/fontgen.cpp"
    "${ZIMBROOK_FONT_ROOT}/src/machine/cp437.cpp")
  target_include_directories(fontgen PRIVATE "${ZIMBROOK_FONT_ROOT}/src")
  target_link_libraries(fontgen PRIVATE Freetype::Freetype)
  set(ZIMBROOK_FONTGEN_COMMAND fontgen)
endif()

set(ZIMBROOK_FONT_SOURCE "${CMAKE_BINARY_DIR}/generated/font_8x14.cpp")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/generated")
add_custom_command(
  OUTPUT "${ZIMBROOK_FONT_SOURCE}"
  COMMAND ${ZIMBROOK_FONTGEN_COMMAND} "${ZIMBROOK_FONT}" "${ZIMBROOK_FONT_SOURCE}"
  DEPENDS ${ZIMBROOK_FONTGEN_COMMAND} "${ZIMBROOK_FONT}"
  COMMENT "Rasterising the 8x14 font from ${ZIMBROOK_FONT}"
  VERBATIM)

add_library(zimbrook_font STATIC "${ZIMBROOK_FONT_SOURCE}")
target_include_directories(zimbrook_font PUBLIC "${ZIMBROOK_FONT_ROOT}/src")
