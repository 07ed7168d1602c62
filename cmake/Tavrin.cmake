include(GoogleTest)

# tavrin_test(NAME SOURCES a.cpp ... LIBS lib ... [THREADED] [UI])
#   THREADED: the test exercises worker threads without Qt and runs again under
#             ThreadSanitizer (label "threaded").
#   UI:       the test needs Qt; it is left out when the UI is not built.
function(tavrin_test name)
  cmake_parse_arguments(T "THREADED;UI" "" "SOURCES;LIBS" ${ARGN})
  if(T_UI AND NOT TAVRIN_WITH_UI)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # GCC 12 reports impossible overlaps, bounds and over-reads inside inlined
  # libstdc++ string and vector code of optimised builds (false positives fixed in
  # GCC 13).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${name} PRIVATE -Wno-restrict -Wno-array-bounds -Wno-stringop-overread)
  endif()
  # One label per test: gtest_discover_tests cannot carry a list.
  set(labels unit)
  if(T_UI)
    set(labels ui)
  elseif(T_THREADED)
    set(labels threaded)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # A cross-built test program runs as one test, under the emulator (wine for
    # Windows programs) where there is one, and is only built where there is none.
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
      set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300)
    endif()
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${labels}" TIMEOUT 300
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# tavrin_bench(NAME SOURCES a.cpp ... LIBS lib ...)
function(tavrin_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY TAVRIN_BENCHES ${name})
endfunction()

# The one version constant of the program (target `version`).
include(${CMAKE_CURRENT_LIST_DIR}/Version.cmake)
