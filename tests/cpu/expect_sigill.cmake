# Runs PROGRAM armv7 under EMULATOR (the build's emulator line) and wants it killed by SIGILL.
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} armv7 RESULT_VARIABLE rc OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT rc STREQUAL "Illegal instruction")
  message(FATAL_ERROR
    "${EMULATOR} ${PROGRAM} armv7: want death by SIGILL, got [${rc}]\n${out}${err}")
endif()
message(STATUS "${EMULATOR}: the ARMv7 instruction traps (${rc})")
