# Our own code builds without warnings. The presets make each one an error (ZARVO_WERROR); a
# build without them, as with another compiler's new warnings, keeps them warnings.
option(ZARVO_WERROR "Make warnings errors (the presets turn this on)" OFF)

function(zarvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ZARVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
