# The ZIP for Windows, made from the windows preset's build with: cpack -G ZIP
# One folder that holds tidy-words.exe, the README and the manual as text that
# Notepad opens (README.md has no program on Windows), the licence, and the
# example paragraph; the command needs no DLL but Windows' own.
set(readme_text ${PROJECT_BINARY_DIR}/README.txt)
add_custom_command(
  OUTPUT ${readme_text}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/README.md -DOUTPUT=${readme_text}
    -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
  COMMENT "Making README.txt for Windows"
  VERBATIM)
add_custom_target(tidy_words_readme_text ALL DEPENDS ${readme_text})
install(FILES ${readme_text} ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/examples/Doventa.txt DESTINATION example)

set(CPACK_PACKAGE_NAME tidy-words)
set(CPACK_PACKAGE_VENDOR "tidy-words developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tidy a comma-separated custom-words paragraph")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/zip_order.cmake)

include(CPack)
