# The ZIP for Windows, made from the windows preset's build with: cpack -G ZIP
# One folder that holds tidy-words.exe, the README, the licence and the manual
# as text; the command needs no DLL but Windows' own.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_PACKAGE_NAME tidy-words)
set(CPACK_PACKAGE_VENDOR "tidy-words developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tidy a comma-separated custom-words paragraph")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_staging.cmake)

include(CPack)
