# Links the probe PROBE in the build tree BUILD_DIR now, and checks what its guard promises:
#   nx_stack         an object without a GNU-stack note still gives a non-executable stack
#                    (-z noexecstack);
#   text_relocation  code that needs a text relocation fails to link (-z text);
#   divide           a 64-bit division links, and the C function its libgcc helper calls
#                    (raise) comes from the device's libc.so (libgcc before the import library);
#   unlisted_name    a C function the import library does not list fails to link (-nostdlib:
#                    no glibc to find it in; -z defs: no name left undefined);
#   build_id         linked again from the same objects, the file has the same GNU build ID
#                    (one made from the contents, not a random one): a rebuilt symbols file
#                    still matches a crash report of the shipped one;
#   import_names     a file needing every name of the import library keeps the device checker's
#                    rules (no glibc-only name in it).
function(fail text)
  message(FATAL_ERROR "link probe ${PROBE}: ${text}")
endfunction()
function(read var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fail("${ARGN} failed:\n${out}")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE ${FILE})
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target link_probe_${PROBE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE link ERROR_VARIABLE link)
if(PROBE STREQUAL "text_relocation")
  if(rc EQUAL 0)
    fail("linked, with a text relocation")
  endif()
  if(NOT link MATCHES "read-only segment has dynamic relocations")
    fail("failed to link, but not for its text relocation:\n${link}")
  endif()
  message(STATUS "refused: read-only segment has dynamic relocations")
  return()
endif()
if(PROBE STREQUAL "unlisted_name")
  if(rc EQUAL 0)
    fail("linked, with getenv, which the import library does not list")
  endif()
  if(NOT link MATCHES "undefined reference to `getenv'")
    fail("failed to link, but not for its unlisted name:\n${link}")
  endif()
  message(STATUS "refused: undefined reference to `getenv'")
  return()
endif()
if(NOT rc EQUAL 0)
  fail("does not link:\n${link}")
endif()

if(PROBE STREQUAL "nx_stack")
  read(headers ${READELF} -lW ${FILE})
  if(NOT headers MATCHES "GNU_STACK[^\n]* RW  ")
    fail("the stack is executable:\n${headers}")
  endif()
  message(STATUS "GNU_STACK RW: not executable")
elseif(PROBE STREQUAL "divide")
  read(undefined ${NM} -D --undefined-only ${FILE})
  read(dynamic ${READELF} -d ${FILE})
  if(NOT undefined MATCHES "U raise\n" OR NOT dynamic MATCHES "NEEDED[^\n]*\\[libc\\.so\\]")
    fail("raise is not taken from libc.so:\n${undefined}${dynamic}")
  endif()
  message(STATUS "raise from libc.so:\n${undefined}")
elseif(PROBE STREQUAL "build_id")
  function(build_id var)
    read(notes ${READELF} -n ${FILE})
    if(NOT notes MATCHES "Build ID: ([0-9a-f]+)")
      fail("no GNU build ID:\n${notes}")
    endif()
    set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  endfunction()
  build_id(first)
  file(REMOVE ${FILE})
  read(link ${CMAKE_COMMAND} --build ${BUILD_DIR} --target link_probe_${PROBE})
  build_id(again)
  if(NOT first STREQUAL again)
    fail("linked again from the same objects, build ID ${again}, first ${first}")
  endif()
  message(STATUS "build ID ${first}, linked twice")
elseif(PROBE STREQUAL "import_names")
  # A probe is no extension: it need not export RegisterExt.
  execute_process(COMMAND ${PYTHON} ${CHECKER} --no-default-exports ${FILE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fail("the device checker refuses a file that needs the import library's names (${rc}):\n${out}")
  endif()
  read(undefined ${NM} -D --undefined-only ${FILE})
  message(STATUS "the device checker keeps every rule for:\n${undefined}")
else()
  fail("unknown probe")
endif()
