# The installed layout: the program's own folder PREFIX/lib/vorlu-biz (the executable, the
# bridge's web-process part and the manifest that names them, the same files an update archive
# carries), PREFIX/bin/vorlu-biz a relative link to the executable there, the desktop entry and
# the icons. An update replaces only that folder, and only once the manifest proves it the
# program's own (src/updates/bundle.h).
#   vorlu_install_program(TARGET <executable target> [COMPONENT <name> [EXCLUDE_FROM_ALL]])
function(vorlu_install_program)
  cmake_parse_arguments(arg "EXCLUDE_FROM_ALL" "TARGET;COMPONENT" "" ${ARGN})
  set(where "")
  if(arg_COMPONENT)
    list(APPEND where COMPONENT "${arg_COMPONENT}")
  endif()
  if(arg_EXCLUDE_FROM_ALL)
    list(APPEND where EXCLUDE_FROM_ALL)
  endif()
  install(PROGRAMS "$<TARGET_FILE:${arg_TARGET}>" DESTINATION lib/vorlu-biz RENAME vorlu-biz
          ${where})
  install(PROGRAMS "$<TARGET_FILE:vorlu_biz_bridge>" DESTINATION lib/vorlu-biz/web-extensions
          ${where})
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/vorlu-biz.manifest" DESTINATION lib/vorlu-biz
          ${where})
  # A file left by an install of the old layout (the executable itself in bin/) gives way. The
  # link is recorded in install_manifest.txt as file(INSTALL) records its files (without DESTDIR),
  # so that removing what the manifest names leaves no link behind.
  install(CODE [[
    set(vorlu_link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/vorlu-biz")
    message(STATUS "Installing: ${vorlu_link} -> ../lib/vorlu-biz/vorlu-biz")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
    file(REMOVE "${vorlu_link}")
    file(CREATE_LINK "../lib/vorlu-biz/vorlu-biz" "${vorlu_link}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/bin/vorlu-biz")
  ]] ${where})
  # The desktop entry registers the program as the handler of vorlu-biz:// links.
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/vorlu-biz.desktop" DESTINATION share/applications
          ${where})
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/icons/hicolor" DESTINATION share/icons ${where}
          FILES_MATCHING PATTERN "vorlu-biz.png" PATTERN "vorlu-biz-tray.png"
          PATTERN "vorlu-biz-tray-symbolic.svg")
endfunction()
