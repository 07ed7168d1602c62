# The program as a desktop application: the installed tree and its Debian package.
#
#   cmake --build <dir> --target package-contents   builds what the tree holds
#   cmake --install <dir> --prefix <prefix>          installs the tree
#   cpack -G DEB (in <dir>)                          packs it, with /usr as prefix
#
# The tree: the program, the virtual programmer and the demo firmware service with its
# archives in lib/tavrin-vtx-programmer/, the launcher in bin/, the menu entry, its icon, the manual page, the udev rule for the
# adapter, and the README, copyright and changelog in share/doc/.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT (TARGET TavrinVTXProgrammer AND TARGET vtxsim AND TARGET icon32
        AND TARGET tavrin-demo-service))
  return()
endif()

set(TAVRIN_PACKAGE tavrin-vtx-programmer)
set(TAVRIN_PACKAGE_MAINTAINER "The Tavrin VTX Programmer developers <tavrin-vtx-programmer@example.org>"
    CACHE STRING "Maintainer of the Debian package: name <address>")
set(package_lib lib/${TAVRIN_PACKAGE})
set(package_doc share/doc/${TAVRIN_PACKAGE})
set(package_src ${PROJECT_SOURCE_DIR}/packaging)
set(generated ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${generated})

# The menu icon is the window icon: the program's own PNG, written out at build time.
find_package(Qt6 REQUIRED COMPONENTS Core)
add_executable(icon_png EXCLUDE_FROM_ALL ${package_src}/icon_png.cpp)
target_link_libraries(icon_png PRIVATE icon32 Qt6::Core)
add_custom_command(OUTPUT ${generated}/${TAVRIN_PACKAGE}.png
  COMMAND icon_png ${generated}/${TAVRIN_PACKAGE}.png
  DEPENDS icon_png VERBATIM)
# The other sizes and the scalable one come drawn with the window (ui/qt).
set(icon_outputs ${TAVRIN_ICON_DIR}/icon.svg)
foreach(size IN LISTS TAVRIN_ICON_SIZES)
  list(APPEND icon_outputs ${TAVRIN_ICON_DIR}/${size}.png)
endforeach()

# Debian's copyright file carries the licence text from LICENSE.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE: expected the MIT licence with one copyright line")
endif()
set(LICENSE_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " LICENSE_TEXT " ${license}")
configure_file(${package_src}/copyright.in ${generated}/copyright @ONLY)

# The changelog names this version, dated by the newest commit; outside git, by the
# file that holds the version. Either way rebuilding gives the same file.
execute_process(COMMAND git log -1 --format=%cD
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE TAVRIN_PACKAGE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE git_result ERROR_QUIET)
if(NOT git_result EQUAL 0 OR TAVRIN_PACKAGE_DATE STREQUAL "")
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt TAVRIN_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${package_src}/changelog.in ${generated}/changelog @ONLY)

# Compressed as Debian keeps them: best compression, no name or time in the header.
function(tavrin_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
tavrin_gzip(${generated}/changelog ${generated}/changelog.gz)
tavrin_gzip(${package_src}/${TAVRIN_PACKAGE}.1 ${generated}/${TAVRIN_PACKAGE}.1.gz)

add_custom_target(package-contents DEPENDS
  ${generated}/${TAVRIN_PACKAGE}.png ${generated}/changelog.gz ${generated}/${TAVRIN_PACKAGE}.1.gz)
add_dependencies(package-contents TavrinVTXProgrammer vtxsim window_icons tavrin-demo-service demo_firmware)
# Installing builds nothing: package-contents is built first, and only that.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS TavrinVTXProgrammer RUNTIME DESTINATION ${package_lib})
install(TARGETS vtxsim LIBRARY DESTINATION ${package_lib}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The demo firmware service is the launcher's (--demo), never a command in PATH.
install(TARGETS tavrin-demo-service RUNTIME DESTINATION ${package_lib})
install(DIRECTORY ${TAVRIN_DEMO_FIRMWARE_DIR}/ DESTINATION ${package_lib}/demo-firmware
        PATTERN .made EXCLUDE)
# A stripped install drops the compilers' notes too, as Debian's own tools do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(file TavrinVTXProgrammer libvtxsim.so tavrin-demo-service)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${package_lib}/\${file}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
install(PROGRAMS ${package_src}/${TAVRIN_PACKAGE} DESTINATION bin)
install(FILES ${package_src}/${TAVRIN_PACKAGE}.desktop DESTINATION share/applications)
install(FILES ${generated}/${TAVRIN_PACKAGE}.png DESTINATION share/icons/hicolor/32x32/apps)
foreach(size IN LISTS TAVRIN_ICON_SIZES)
  install(FILES ${TAVRIN_ICON_DIR}/${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ${TAVRIN_PACKAGE}.png)
endforeach()
install(FILES ${TAVRIN_ICON_DIR}/icon.svg DESTINATION share/icons/hicolor/scalable/apps RENAME ${TAVRIN_PACKAGE}.svg)
install(FILES ${generated}/${TAVRIN_PACKAGE}.1.gz DESTINATION share/man/man1)
install(FILES ${package_src}/${TAVRIN_PACKAGE}.bash-completion DESTINATION share/bash-completion/completions
        RENAME ${TAVRIN_PACKAGE})
install(FILES ${PROJECT_SOURCE_DIR}/scripts/70-tavrin-ch341.rules DESTINATION lib/udev/rules.d)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${generated}/copyright ${generated}/changelog.gz
        DESTINATION ${package_doc})
# The README shows these pictures by their relative paths.
install(FILES ${PROJECT_SOURCE_DIR}/docs/screenshot.png ${PROJECT_SOURCE_DIR}/docs/failure-box.png
              ${PROJECT_SOURCE_DIR}/docs/windows-face.png ${PROJECT_SOURCE_DIR}/docs/update-progress.png
              ${PROJECT_SOURCE_DIR}/docs/menu.png
        DESTINATION ${package_doc}/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TAVRIN_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVRIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not a linked library: the firmware repository is reached over https only, checked
# against the system's trusted roots.
set(CPACK_DEBIAN_PACKAGE_DEPENDS ca-certificates)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${package_src}/postinst ${package_src}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "update FPV video transmitter firmware through a CH341A programmer")
set(CPACK_PACKAGE_DESCRIPTION
"Tavrin VTX Programmer updates the firmware of a Tavrin digital FPV video
transmitter (VTX) through a CH341A USB-to-SPI programmer clipped onto the
transmitter's SPI NOR flash. It takes the firmware releases and targets from
the firmware repository on GitHub, or a local file, erases the flash, writes
the target id and the image, and reads everything back to verify it byte for
byte.

The package adds a menu entry, a udev rule that lets the user logged in at the
machine open the adapter (USB id 1a86:5512) without root, and a virtual
programmer with a demo firmware repository for trying the tool without hardware
and without the internet (tavrin-vtx-programmer --demo).")
include(CPack)
