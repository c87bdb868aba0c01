# libZarvoMediationExtension.so in its two configurations, each in its own folder:
#   lib/release/  (target ZarvoMediationExtension)
#   lib/debug/    (target ZarvoMediationExtensionDebug, with the debug facility; IW_DEBUG)
# The unit tests link the same objects (zarvo_release_objects, zarvo_debug_objects).

# The marker's name, for the tests that look for it: support/exports.h holds it.
file(STRINGS ${PROJECT_SOURCE_DIR}/support/exports.h _marker REGEX "^#define ZARVO_MARKER ")
string(REGEX REPLACE "^#define ZARVO_MARKER +" "" ZARVO_MARKER_NAME "${_marker}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/support/exports.h)

# The extension's own sources, in both configurations.
set(ZARVO_EXTENSION_SOURCES
  ${PROJECT_SOURCE_DIR}/source/generic/ZarvoMediationExtension.cpp
  ${PROJECT_SOURCE_DIR}/source/generic/ZarvoMediationExtension_register.cpp
  ${PROJECT_SOURCE_DIR}/source/android/ZarvoMediationExtension_platform.cpp
  ${PROJECT_SOURCE_DIR}/support/edk_helpers.cpp
  ${PROJECT_SOURCE_DIR}/support/android_edk_marker.cpp)

function(zarvo_library_objects target)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target} PUBLIC
    ${PROJECT_SOURCE_DIR}/host/include
    ${PROJECT_SOURCE_DIR}/source/generic
    ${PROJECT_SOURCE_DIR}/support)
  target_include_directories(${target} SYSTEM PUBLIC ${ZARVO_JNI_INCLUDE_DIRS})
  # No exceptions, no RTTI, nothing exported unless marked.
  target_compile_options(${target} PRIVATE
    -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden)
  if(ZARVO_DEVICE_LINK)
    # Paths in the debug information relative to the source tree: the build machine's folders
    # stay out of the shipped files and their symbols.
    target_compile_options(${target} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
      -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
  endif()
  zarvo_warnings(${target})
endfunction()

zarvo_library_objects(zarvo_release_objects ${ZARVO_EXTENSION_SOURCES})
zarvo_library_objects(zarvo_debug_objects ${ZARVO_EXTENSION_SOURCES}
  ${PROJECT_SOURCE_DIR}/support/IwDebug.cpp)
target_compile_definitions(zarvo_debug_objects PUBLIC IW_DEBUG)

# The objects are C++, but nothing of the C++ runtime may be linked in.
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")

function(zarvo_shared_library target objects folder)
  add_library(${target} SHARED $<TARGET_OBJECTS:${objects}>)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ZarvoMediationExtension
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/${folder})
  zarvo_shipped_link(${target})
endfunction()

# The link of a shipped library (the device's link probes go through it too).
function(zarvo_shipped_link target)
  set_target_properties(${target} PROPERTIES
    # Linked by the C driver: no C++ standard library at run time.
    LINKER_LANGUAGE C
    # The host runtime is already in the process that loads the library: no search path.
    SKIP_BUILD_RPATH ON)
  target_link_libraries(${target} PRIVATE s3e_android)
  # libgcc statically (helpers such as 64-bit division on ARM), so its NEEDED entries are the
  # host runtime and libc only; every symbol must resolve at link time.
  target_link_options(${target} PRIVATE -static-libgcc)
  # (Sanitizer runtimes come with the executable that loads the library.)
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  if(ZARVO_DEVICE_LINK)
    zarvo_device_link(${target})
  endif()
endfunction()

zarvo_shared_library(ZarvoMediationExtension zarvo_release_objects release)
zarvo_shared_library(ZarvoMediationExtensionDebug zarvo_debug_objects debug)
# The target of each configuration, for loops over both.
set(ZARVO_TARGET_release ZarvoMediationExtension)
set(ZARVO_TARGET_debug ZarvoMediationExtensionDebug)
# What the tests load and check of each configuration: the file as shipped, and the file that
# holds its symbols (the same one, unless the device package ships it stripped).
foreach(config release debug)
  set(ZARVO_SHIPPED_${config} $<TARGET_FILE:${ZARVO_TARGET_${config}}>)
  set(ZARVO_SYMBOLS_${config} $<TARGET_FILE:${ZARVO_TARGET_${config}}>)
endforeach()
