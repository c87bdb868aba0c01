# The device package as it is handed over: installed twice, and packed by cpack into its zip
# and tar.gz archives. Each copy must hold exactly the files below, each the same as the built
# file it was made from (the stripped file under lib/, the linker's own output under symbols/),
# with SHA256SUMS byte for byte what sha256sum writes for the other files and sha256sum -c
# saying OK for each of them. Before the second install a packaged file is changed with its
# time stamp put back: the install must restore it.
# The set of files is written out here, not read from the build's package list: a file dropped
# from that list must fail this test.
# Usage: cmake -DBUILD_DIR=... -DWORK=... -DCPACK=... -DARCHIVE=NAME -DREADELF=...
#              -DSHIPPED_release=... -DSHIPPED_debug=... -DSYMBOLS_release=... -DSYMBOLS_debug=...
#              -DREADME=... -P this
set(library libZarvoMediationExtension.so)
# (path in the package, the built file it is a copy of), in path order; SHA256SUMS last.
set(files
  README.txt ${README}
  debug/lib/armeabi/${library} ${SHIPPED_debug}
  release/lib/armeabi/${library} ${SHIPPED_release}
  symbols/debug/armeabi/${library} ${SYMBOLS_debug}
  symbols/release/armeabi/${library} ${SYMBOLS_release})
set(paths "")
set(sources "")
while(files)
  list(POP_FRONT files path source)
  list(APPEND paths ${path})
  list(APPEND sources ${source})
endwhile()
set(want ${paths} SHA256SUMS)
list(SORT want)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

# What readelf says of a file: whether it holds a symbol table and its GNU build ID.
function(elf_facts file symtab_var id_var)
  execute_process(COMMAND ${READELF} -SW -n ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} ${file} failed:\n${out}")
  endif()
  if(out MATCHES "\\] \\.symtab ")
    set(${symtab_var} ON PARENT_SCOPE)
  else()
    set(${symtab_var} OFF PARENT_SCOPE)
  endif()
  string(REGEX MATCH "Build ID: [0-9a-f]+" id "${out}")
  set(${id_var} "${id}" PARENT_SCOPE)
endfunction()

function(check_copy dir what)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
  list(SORT files)
  if(NOT files STREQUAL want)
    message(FATAL_ERROR "${what} holds [${files}], want [${want}]")
  endif()
  set(listing "")
  foreach(path source IN ZIP_LISTS paths sources)
    file(SHA256 ${dir}/${path} packaged)
    file(SHA256 ${source} built)
    if(NOT packaged STREQUAL built)
      message(FATAL_ERROR "${what}: ${path} differs from the built ${source}")
    endif()
    file(SIZE ${dir}/${path} size)
    string(APPEND listing "  ${size}\t${path}\n")
  endforeach()
  # Shipped stripped, kept whole under symbols/, the two of a configuration one build.
  foreach(config release debug)
    elf_facts(${dir}/${config}/lib/armeabi/${library} shipped_symtab shipped_id)
    elf_facts(${dir}/symbols/${config}/armeabi/${library} symbols_symtab symbols_id)
    if(shipped_symtab OR NOT symbols_symtab)
      message(FATAL_ERROR "${what}: ${config}: want the stripped file under lib/ and the "
        "unstripped one under symbols/, have a symbol table in lib/: ${shipped_symtab}, in "
        "symbols/: ${symbols_symtab}")
    endif()
    if(NOT shipped_id OR NOT shipped_id STREQUAL symbols_id)
      message(FATAL_ERROR "${what}: ${config}: ${shipped_id} under lib/, ${symbols_id} under "
        "symbols/")
    endif()
  endforeach()
  # SHA256SUMS exactly as sha256sum writes it (sha256sum -c takes other forms as well).
  execute_process(COMMAND sha256sum ${paths} WORKING_DIRECTORY ${dir}
    RESULT_VARIABLE rc OUTPUT_VARIABLE sums ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: sha256sum failed:\n${err}")
  endif()
  file(READ ${dir}/SHA256SUMS listed)
  if(NOT listed STREQUAL sums)
    message(FATAL_ERROR "${what}: SHA256SUMS is\n${listed}\nwant what sha256sum writes:\n${sums}")
  endif()
  execute_process(COMMAND sha256sum -c SHA256SUMS WORKING_DIRECTORY ${dir}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  list(JOIN paths ": OK\n" checked)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL "${checked}: OK\n")
    message(FATAL_ERROR "${what}: sha256sum -c SHA256SUMS (${rc}) says\n${out}${err}want\n"
      "${checked}: OK\n")
  endif()
  message(STATUS "${what}: every file as built\n${listing}sha256sum -c SHA256SUMS:\n${out}")
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/install)
set(install ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component device)
run("cmake --install" ${install})
check_copy(${prefix} "installed")

set(changed release/lib/armeabi/${library})
file(APPEND ${prefix}/${changed} "changed")
run("touch -r" touch -r ${SHIPPED_release} ${prefix}/${changed})
run("cmake --install, again" ${install})
check_copy(${prefix} "installed again over a changed ${changed}")

run("cpack" ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK}/archives)
foreach(kind zip tar.gz)
  set(unpacked ${WORK}/unpacked-${kind})
  file(MAKE_DIRECTORY ${unpacked})
  run("unpacking ${ARCHIVE}.${kind}" ${CMAKE_COMMAND} -E chdir ${unpacked}
    ${CMAKE_COMMAND} -E tar xf ${WORK}/archives/${ARCHIVE}.${kind})
  check_copy(${unpacked}/${ARCHIVE} "${ARCHIVE}.${kind}")
endforeach()
