# The host runtime never ends the process itself: the program that plays the application decides
# every exit status. Fails, with one line, when LIBRARY imports a function that ends a process.
# cmake -DNM=nm -DLIBRARY=libs3e_android.so -P imports_no_exit.cmake
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY}
  OUTPUT_VARIABLE _imports RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "cannot read the imports of ${LIBRARY}")
endif()
string(REGEX MATCHALL "[ \t](exit|_exit|_Exit|quick_exit)(@[^\n]*)?\n" _found "${_imports}")
if(_found)
  string(REGEX REPLACE "[ \t\n]|@[^\n]*" "" _names "${_found}")
  message(FATAL_ERROR "${LIBRARY} imports ${_names}: it must leave the exit to its program")
endif()
