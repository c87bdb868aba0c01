# The device package, as an app ships it: per configuration the stripped library in an app's
# lib/ layout, its unstripped file under symbols/ (the same GNU build ID) for reading crash
# addresses, a README for the app developer and the SHA-256 list of the files as built.
# The files are made in build/<preset>/package/; cmake --install and cpack copy them from there.
set(ZARVO_DEVICE_ABI armeabi)
set(_package ${CMAKE_BINARY_DIR}/package)
set(_library libZarvoMediationExtension.so)
set(ZARVO_PACKAGE_LIST ${CMAKE_BINARY_DIR}/package.list)

set(_entries "")
set(_built "")
foreach(config release debug)
  set(target ${ZARVO_TARGET_${config}})
  set(path ${config}/lib/${ZARVO_DEVICE_ABI}/${_library})
  # Dynamic symbols, hash tables and every loader-visible part stay; the symbol table and the
  # debug information go.
  add_custom_command(OUTPUT ${_package}/${path}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_package}/${config}/lib/${ZARVO_DEVICE_ABI}
    COMMAND ${CMAKE_OBJCOPY} --strip-unneeded $<TARGET_FILE:${target}> ${_package}/${path}
    DEPENDS ${target} VERBATIM)
  list(APPEND _built ${_package}/${path})
  # What the tests load and check is what the package holds.
  set(ZARVO_SHIPPED_${config} ${_package}/${path})
  set(ZARVO_SYMBOLS_${config} $<TARGET_FILE:${target}>)
  string(APPEND _entries "${path}\t${ZARVO_SHIPPED_${config}}\n"
    "symbols/${config}/${ZARVO_DEVICE_ABI}/${_library}\t${ZARVO_SYMBOLS_${config}}\n")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/device/README.txt.in ${_package}/README.txt @ONLY)
string(APPEND _entries "README.txt\t${_package}/README.txt\n"
  "SHA256SUMS\t${_package}/SHA256SUMS\n")
file(GENERATE OUTPUT ${ZARVO_PACKAGE_LIST} CONTENT "${_entries}")

set(_lister ${PROJECT_SOURCE_DIR}/cmake/PackageList.cmake)
add_custom_command(OUTPUT ${_package}/SHA256SUMS
  COMMAND ${CMAKE_COMMAND} -DLIST=${ZARVO_PACKAGE_LIST} -DOUT=${_package}/SHA256SUMS -P ${_lister}
  DEPENDS ${ZARVO_PACKAGE_LIST} ${_built} ${_package}/README.txt ${_lister}
    ${ZARVO_TARGET_release} ${ZARVO_TARGET_debug}
  VERBATIM)
add_custom_target(device_package ALL DEPENDS ${_package}/SHA256SUMS)

install(CODE "include(\"${_lister}\")\nzarvo_package_install(\"${ZARVO_PACKAGE_LIST}\")"
  COMPONENT device)

# The archive: cpack --preset arm (or the package target) writes it into the build folder.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(ZARVO_PACKAGE_ARCHIVE ${PROJECT_NAME}-${PROJECT_VERSION}-${ZARVO_DEVICE_ABI})
set(CPACK_PACKAGE_FILE_NAME ${ZARVO_PACKAGE_ARCHIVE})
set(CPACK_GENERATOR ZIP TGZ)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};device;/")
include(CPack)
