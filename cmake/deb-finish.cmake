# Run by cpack once it has made the .deb (CPACK_POST_BUILD_SCRIPTS): builds
# the package again with dpkg-deb from the same files and control files,
# with two fields of the control file put right.
#   Installed-Size, counted as dpkg-gencontrol counts it: each regular file
#     its size in KiB rounded up, each folder (the top one too) and link 1.
#     (CPack's own adds a folder's size on the disk and a link's target's.)
#   Built-Using, the version of each Debian package in
#     CPACK_ZIMBROOK_BUILT_USING whose files are built into the package.
# dpkg-deb sorts the files, makes every owner root and, with
# SOURCE_DATE_EPOCH set, clamps every time stamp to it, so that the same
# sources give the same bytes.

find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(DPKG_QUERY dpkg-query REQUIRED)

set(built_using "")
foreach(package IN LISTS CPACK_ZIMBROOK_BUILT_USING)
  execute_process(
    COMMAND "${DPKG_QUERY}" --show "--showformat=\${source:Package} (= \${source:Version})"
            "${package}"
    OUTPUT_VARIABLE used
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR used STREQUAL "")
    message(FATAL_ERROR "The package is built with ${package}, which dpkg-query does not know")
  endif()
  list(APPEND built_using "${used}")
endforeach()
list(JOIN built_using ", " built_using)

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "[.]deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/finished")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${DPKG_DEB}" --raw-extract "${deb}" "${tree}"
                  COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  set(kib 1)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^${tree}/DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()

  set(control_file "${tree}/DEBIAN/control")
  file(READ "${control_file}" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control
                       "${control}")
  if(NOT built_using STREQUAL "")
    string(REGEX REPLACE "\nBuilt-Using: [^\n]*" "" control "${control}")
    string(REPLACE "\nDescription: " "\nBuilt-Using: ${built_using}\nDescription: " control
                   "${control}")
  endif()
  file(WRITE "${control_file}" "${control}")

  execute_process(
    COMMAND "${DPKG_DEB}" --root-owner-group "-Z${CPACK_DEBIAN_COMPRESSION_TYPE}" --build
            "${tree}" "${deb}"
    OUTPUT_QUIET
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
