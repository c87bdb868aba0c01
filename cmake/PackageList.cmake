# The device package's list of files, one "PATH<TAB>SOURCE" line per file: where the file goes
# in the package and the built file it is a copy of. Written when the build is configured; the
# build (the SHA-256 list), the install and the archive (through the install) read it; the
# package test names the files on its own.
# Run as a script (-DLIST=... -DOUT=... -P) it writes the SHA-256 list of the built files.

# Reads LIST into two parallel lists: the package paths and their sources.
function(zarvo_package_read list paths_var sources_var)
  file(STRINGS ${list} lines)
  set(paths "")
  set(sources "")
  foreach(line IN LISTS lines)
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 path)
    list(GET fields 1 source)
    list(APPEND paths ${path})
    list(APPEND sources ${source})
  endforeach()
  set(${paths_var} ${paths} PARENT_SCOPE)
  set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()

# The SHA-256 list of every packaged file but the list itself, hashed from the files as built:
# what sha256sum writes for the files in path order.
function(zarvo_package_sums list out)
  zarvo_package_read(${list} paths sources)
  get_filename_component(name ${out} NAME)
  set(lines "")
  foreach(path source IN ZIP_LISTS paths sources)
    if(NOT path STREQUAL name)
      file(SHA256 ${source} sum)
      list(APPEND lines "${path}\t${sum}  ${path}\n")
    endif()
  endforeach()
  list(SORT lines)
  set(text "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\t]*\t" "" line "${line}")
    string(APPEND text "${line}")
  endforeach()
  file(WRITE ${out} "${text}")
endfunction()

# Copies every file into the install prefix. Always copies: install's usual time stamp check
# would keep an installed file that was changed with its time stamp put back.
macro(zarvo_package_install list)
  zarvo_package_read(${list} _paths _sources)
  foreach(_path _source IN ZIP_LISTS _paths _sources)
    set(_to "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${_path}")
    message(STATUS "Installing: ${_to}")
    get_filename_component(_dir ${_to} DIRECTORY)
    file(MAKE_DIRECTORY ${_dir})
    file(COPY_FILE ${_source} ${_to} RESULT _rc)
    if(_rc)
      message(FATAL_ERROR "cannot install ${_source} as ${_to}: ${_rc}")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${_to})
  endforeach()
endmacro()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  zarvo_package_sums(${LIST} ${OUT})
endif()
