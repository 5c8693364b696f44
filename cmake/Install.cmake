# Install rules: both programs, their manual pages, the menu entry, the icon at every size, the
# AppStream metainfo, the copyright file, the change log and the manual (docs/manual.md), in the usual FHS places. The Debian
# package (cmake/Package.cmake) is made from exactly these.
include(GNUInstallDirs)

set(PEMARO_APP_ID org.pemaro.PemaroSetBand)

if(TARGET pemarosetband)
  install(TARGETS pemarosetband RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET pemarosetband-cli)
  install(TARGETS pemarosetband-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/pemarosetband.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${PEMARO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pemarosetband)

# The icon: the SVG as the scalable one, and the PNGs src/ui draws from it while building.
set(PEMARO_ICON ${PROJECT_SOURCE_DIR}/src/ui/resources/pemarosetband.svg)
install(FILES ${PEMARO_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
if(TARGET pemaro_ui)
  get_directory_property(PEMARO_ICON_DIR DIRECTORY ${PROJECT_SOURCE_DIR}/src/ui DEFINITION PEMARO_ICON_DIR)
  get_directory_property(PEMARO_ICON_SIDES DIRECTORY ${PROJECT_SOURCE_DIR}/src/ui DEFINITION PEMARO_ICON_SIDES)
  if(NOT PEMARO_ICON_DIR OR NOT PEMARO_ICON_SIDES)
    message(FATAL_ERROR "src/ui no longer sets PEMARO_ICON_DIR and PEMARO_ICON_SIDES; the icon PNGs cannot be installed")
  endif()
  foreach(side IN LISTS PEMARO_ICON_SIDES)
    install(FILES ${PEMARO_ICON_DIR}/pemarosetband-${side}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps
            RENAME pemarosetband.png)
  endforeach()
endif()

# The manual pages, the change log and the manual, compressed as Debian and most distributions keep them
# (gzip -9n: no name, no time stamp, so the same text gives the same bytes); plain where there
# is no gzip.
find_program(PEMARO_GZIP gzip)
mark_as_advanced(PEMARO_GZIP)
add_custom_target(pemaro_compressed_docs ALL)
function(pemaro_install_compressed file destination)
  if(NOT PEMARO_GZIP)
    install(FILES ${file} DESTINATION ${destination})
    return()
  endif()
  get_filename_component(name ${file} NAME)
  set(gz_dir ${PROJECT_BINARY_DIR}/compressed)
  add_custom_command(
    OUTPUT ${gz_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gz_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${gz_dir}/${name}
    COMMAND ${PEMARO_GZIP} -9nf ${gz_dir}/${name}
    DEPENDS ${file}
    COMMENT "Compressing ${name}"
    VERBATIM)
  target_sources(pemaro_compressed_docs PRIVATE ${gz_dir}/${name}.gz)
  install(FILES ${gz_dir}/${name}.gz DESTINATION ${destination})
endfunction()

pemaro_install_compressed(${PROJECT_SOURCE_DIR}/docs/man/pemarosetband.1 ${CMAKE_INSTALL_MANDIR}/man1)
pemaro_install_compressed(${PROJECT_SOURCE_DIR}/docs/man/pemarosetband-cli.1 ${CMAKE_INSTALL_MANDIR}/man1)
pemaro_install_compressed(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_INSTALL_DATADIR}/doc/pemarosetband)
pemaro_install_compressed(${PROJECT_SOURCE_DIR}/docs/manual.md ${CMAKE_INSTALL_DATADIR}/doc/pemarosetband)

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
