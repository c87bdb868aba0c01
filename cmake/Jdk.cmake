# The NDK brings its own jni.h in the sysroot.
if(ANDROID)
  set(ZARVO_JNI_INCLUDE_DIRS "")
  return()
endif()

# Locates the JDK. Its jni.h gives the library its JNI types on every target; on the Linux host
# build libjvm is linked too. find_package(JNI) does not find Debian's JDK by itself, so
# JAVA_HOME is derived from the javac on PATH when it is not set.
if(NOT JAVA_HOME AND DEFINED ENV{JAVA_HOME})
  set(JAVA_HOME "$ENV{JAVA_HOME}")
endif()
if(NOT JAVA_HOME)
  find_program(ZARVO_JAVAC javac NO_CMAKE_FIND_ROOT_PATH)
  if(ZARVO_JAVAC)
    file(REAL_PATH "${ZARVO_JAVAC}" _javac)
    get_filename_component(_bin "${_javac}" DIRECTORY)
    get_filename_component(JAVA_HOME "${_bin}" DIRECTORY)
  endif()
endif()
if(NOT JAVA_HOME OR NOT EXISTS "${JAVA_HOME}/include/jni.h")
  message(FATAL_ERROR "No JDK found: set JAVA_HOME or put javac on PATH")
endif()
set(JAVA_HOME "${JAVA_HOME}" CACHE PATH "JDK used for jni.h (and libjvm on the host)")

# jni.h plus its machine part; jni_md.h picks the type widths from the compiler, so the same
# headers serve a 32-bit target.
set(ZARVO_JNI_INCLUDE_DIRS "${JAVA_HOME}/include" "${JAVA_HOME}/include/linux")
