# pemaro_windows_resources(TARGET DESCRIPTION): the icon, version information and manifest of a
# Windows program, as a resource script compiled into it. The icon comes from the Linux build's
# rendering (PEMARO_WINDOWS_ICON_DIR), as Qt's SVG module is not built for Windows here.
set(PEMARO_WINDOWS_ICON_DIR "" CACHE PATH "Folder holding pemarosetband.ico and the PNG icons, from a Linux build")
function(pemaro_windows_resources target description)
  set(PEMARO_WINDOWS_NAME ${target})
  set(PEMARO_WINDOWS_DESCRIPTION ${description})
  set(PEMARO_WINDOWS_ICON ${PEMARO_WINDOWS_ICON_DIR}/pemarosetband.ico)
  set(PEMARO_WINDOWS_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/app.manifest ${PEMARO_WINDOWS_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
