# What the toolchain files for Debian's cross compilers share. Each sets
# TIDY_WORDS_DEB_ARCH, TIDY_WORDS_TRIPLET, TIDY_WORDS_QEMU and
# CMAKE_SYSTEM_PROCESSOR, then includes this file: the compilers, where the
# target's libraries are (the cross compiler's own under /usr/TRIPLET, and
# those that tools/cross-setup unpacks from the target's packages), and the
# qemu-user emulator that CTest and the tests run the target's programs with.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TIDY_WORDS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TIDY_WORDS_TRIPLET}-g++)

get_filename_component(TIDY_WORDS_TARGET_ROOT
  "${CMAKE_CURRENT_LIST_DIR}/../build/target-libs/${TIDY_WORDS_DEB_ARCH}/root" ABSOLUTE)
if(NOT EXISTS "${TIDY_WORDS_TARGET_ROOT}/../ready")
  message(FATAL_ERROR "The ${TIDY_WORDS_DEB_ARCH} libraries that the tests need are not there: "
    "run tools/cross-setup ${TIDY_WORDS_DEB_ARCH} (as root, the first time)")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${TIDY_WORDS_TRIPLET} ${TIDY_WORDS_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs are linked against the cross compiler's libraries and run on
# those of the target's packages, the same releases. Under qemu, every file
# they open is looked up in the root of those packages first.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TIDY_WORDS_QEMU} -L ${TIDY_WORDS_TARGET_ROOT})
