# 32-bit Windows (i686) with mingw-w64: the build that loads the maker's 32-bit
# CH341DLL.DLL.  cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DTAVRIN_DEVICE_ONLY=ON ...
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TAVRIN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
