# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE): the
# time stamps of the package are SOURCE_DATE_EPOCH, and without it the time
# of the last commit of the source tree.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_TOLM8_GIT)
  execute_process(COMMAND "${CPACK_TOLM8_GIT}" -C "${CPACK_TOLM8_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
endif()
