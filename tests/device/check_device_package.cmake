# The device package as it is handed over: installed twice, and packed by cpack into its zip
# and tar.gz archives. Each copy must hold exactly the files of the package list, each the
# same as the built file it was made from, and pass sha256sum -c inside. Before the second
# install a packaged file is changed with its time stamp put back: the install must restore it.
# Usage: cmake -DBUILD_DIR=... -DLIST=... -DWORK=... -DCPACK=... -DARCHIVE=NAME -P this
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/PackageList.cmake)
zarvo_package_read(${LIST} paths sources)
set(want ${paths})
list(SORT want)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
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
  execute_process(COMMAND sha256sum -c SHA256SUMS WORKING_DIRECTORY ${dir}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: sha256sum -c SHA256SUMS failed:\n${out}")
  endif()
  message(STATUS "${what}: every file as built\n${listing}sha256sum -c SHA256SUMS:\n${out}")
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/install)
set(install ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component device)
run("cmake --install" ${install})
check_copy(${prefix} "installed")

list(GET paths 0 changed)
list(GET sources 0 changed_source)
file(APPEND ${prefix}/${changed} "changed")
run("touch -r" touch -r ${changed_source} ${prefix}/${changed})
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
