# The Windows build (scripts/build.sh windows-x64|windows-x86): the camera
# driver QvWiaZph.dll and the service library wiaservc.dll as PE modules from
# the same sources as the stand-in build, against mingw-w64's own headers,
# and the tests that run them under Wine. Nothing of the stand-in's Win32, the
# simulators, the programs or the disk driver is built here.

# The ANSI C formatting of mingw-w64, so printf-style texts mean the same on
# both builds (%zu, %lld) and gcc checks them as such.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 _WIN32_WINNT=0x0601 UNICODE _UNICODE)

# Modules (the driver) beside the DLLs and programs, in bin/.
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# libjpeg-turbo, cross-built from Debian's source package by windows-deps.sh.
set(QV_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/deps)
if(NOT EXISTS ${QV_WINDOWS_DEPS}/lib/libjpeg.a)
    message(FATAL_ERROR "no ${QV_WINDOWS_DEPS}/lib/libjpeg.a: run scripts/windows-deps.sh")
endif()
add_library(JPEG::JPEG STATIC IMPORTED)
set_target_properties(JPEG::JPEG PROPERTIES
    IMPORTED_LOCATION ${QV_WINDOWS_DEPS}/lib/libjpeg.a
    INTERFACE_INCLUDE_DIRECTORIES ${QV_WINDOWS_DEPS}/include)

add_subdirectory(platform/windows)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_subdirectory(platform/windows/usbscan)
endif()
add_subdirectory(platform/trace)
add_subdirectory(platform/wia)
add_subdirectory(platform/wiaservc)
add_subdirectory(protocol)
add_subdirectory(camera)
add_subdirectory(imaging)
add_subdirectory(front)
enable_testing()
if(QV_BUILD_TESTS)
    add_subdirectory(tests/windows)
endif()
