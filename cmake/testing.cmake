# Helpers for the programs that test and measure Zimbrook.

# zimbrook_test_code(TARGET): test code is built without optimisation. It
# only drives and checks the program's code, which keeps the build's own
# flags, and an optimised, instrumented gtest file takes many times longer
# to compile.
function(zimbrook_test_code target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# zimbrook_uses_program(TARGET): TARGET runs the zimbrook program, which it
# finds as ZIMBROOK_BINARY, a path from its own folder (besideThisProgram in
# tests/support/process.h). A relative path keeps the compile line the same
# in every checkout, so a second clone builds from the compiler cache.
function(zimbrook_uses_program target)
  file(RELATIVE_PATH program "${CMAKE_CURRENT_BINARY_DIR}" "${PROJECT_BINARY_DIR}/zimbrook")
  target_compile_definitions(${target} PRIVATE ZIMBROOK_BINARY="${program}")
  add_dependencies(${target} zimbrook)
endfunction()
