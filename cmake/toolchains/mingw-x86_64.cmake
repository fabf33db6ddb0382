# Cross build for Windows on x86_64: Debian's mingw-w64 with the posix thread
# model (std::thread, std::mutex), its headers as installed, Wine to run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
