# 64-bit Windows (x86_64) with mingw-w64: the build that loads a 64-bit adapter
# library (the maker's CH341DLLA64.DLL).  Add
# -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 to run its tests under wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TAVRIN_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
