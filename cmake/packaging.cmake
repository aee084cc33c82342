# The Debian package: `cpack -G DEB` in a build folder makes
# zimbrook_<version>_<arch>.deb of what `cmake --install` installs, under
# /usr. tools/package.sh builds it from the `package` preset.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zimbrook)
set(CPACK_PACKAGE_VENDOR "Zimbrook developers")
set(CPACK_PACKAGE_CONTACT "Zimbrook developers <zimbrook@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DOS-era joke program: the computer that hates the digit 3")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages, as dpkg-shlibdeps finds them (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The program holds the font's glyphs: Built-Using names the version of
# fonts-pc they came from, and the package is built once more with the
# Installed-Size dpkg counts (cmake/deb-finish.cmake).
set(CPACK_ZIMBROOK_BUILT_USING fonts-pc)
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/deb-finish.cmake")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Zimbrook is a small interactive joke program from the DOS days, rebuilt
for today's machines exactly as it was. The computer talks to you: it hates
the digit 3, draws a line across the screen that is meant to kill it, dies
and comes back, demands yes/no answers, scatters polka dots, plays noises on
the speaker, grows circles, flashes the screen, and tricks you into typing a
pledge.

It runs on an emulated PC of its own (an EGA display with its 8x14 font, the
keyboard's type-ahead queue, the 18.2 Hz clock tick and the PC speaker) and
plays in a desktop window, in a terminal (over SSH too), or headless with
keys piped in. On request it records a transcript of the text, PNG snapshots
of the screen and the speaker's sound.")

# `package_source` takes the sources only, not the build folders.
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/out/" "/node_modules/")

include(CPack)
