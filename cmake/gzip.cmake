# Compresses a file as Debian wants its manual pages and changelogs: at the
# highest level, with no name or time stamp inside, so that the same input
# gives the same bytes.
#
# cmake -DGZIP=gzip -DINPUT=file -DOUTPUT=file.gz -P gzip.cmake

execute_process(
  COMMAND "${GZIP}" -9 -n -c "${INPUT}"
  OUTPUT_FILE "${OUTPUT}.part"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "gzip failed on ${INPUT}: ${status}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
