# Writes the version module's source at build time, so that a commit made
# since the last configure shows in --version.
#   cmake -DSOURCE_DIR=... -DINPUT=... -DOUTPUT=... -DBRIDGE_VERSION=... -P version.cmake
set(BRIDGE_GIT_DESCRIBE "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" describe --tags --always --dirty
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE described
    RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(NOT failed)
    set(BRIDGE_GIT_DESCRIBE "${described}")
  endif()
endif()
# Rewritten only when the text changes, so a build without changes relinks nothing.
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
