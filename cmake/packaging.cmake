# Release archive of the plug-in: `cmake --install` puts the plug-in, an
# install README, NOTICE and LICENSES (with GLEW's licence where GLEW is
# compiled in) into one folder; CPack packs it as
#   QorFxAscii-<version>-linux-x86_64.tar.gz    (Linux)
#   QorFxAscii-<version>-windows-x64.zip        (Windows)
# scripts/package.sh builds and packs both.
# Installing (and CPack) needs only the plug-in built, not every target.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS QorFxAscii LIBRARY DESTINATION . RUNTIME DESTINATION . COMPONENT plugin)
install(FILES ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION . COMPONENT plugin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README.txt DESTINATION . COMPONENT plugin)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSES/Apache-2.0.txt DESTINATION LICENSES COMPONENT plugin)
if(WIN32)
  install(FILES ${FX_GLEW_LICENSE} DESTINATION LICENSES RENAME GLEW.txt COMPONENT plugin)
endif()

if(WIN32)
  set(FX_PACKAGE_PLATFORM windows-x64)
  set(CPACK_GENERATOR ZIP)
else()
  set(FX_PACKAGE_PLATFORM linux-x86_64)
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_NAME QorFxAscii)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME QorFxAscii-${PROJECT_VERSION}-${FX_PACKAGE_PLATFORM})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL plugin)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
