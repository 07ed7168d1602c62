# The program's version, as project() declares it, in one generated header: the
# window's title and the command line show the same text.
configure_file(${CMAKE_CURRENT_LIST_DIR}/program_version.h.in
               ${CMAKE_BINARY_DIR}/generated/version/program_version.h @ONLY)
add_library(version INTERFACE)
target_include_directories(version INTERFACE ${CMAKE_BINARY_DIR}/generated/version)
