# Install rules: the program, its menu entry and its icon, in the usual FHS places.
include(GNUInstallDirs)

if(TARGET pemarosetband)
  install(TARGETS pemarosetband RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/pemarosetband.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(PEMARO_ICON ${PROJECT_SOURCE_DIR}/src/ui/resources/pemarosetband.svg)
if(EXISTS ${PEMARO_ICON})
  install(FILES ${PEMARO_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

if(TARGET pemarosetband-cli)
  install(TARGETS pemarosetband-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/pemarosetband.1 ${PROJECT_SOURCE_DIR}/docs/man/pemarosetband-cli.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
