# Debian's cross compiler for armhf (arm-linux-gnueabihf); the tests run under qemu-arm-static.
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(TIDY_WORDS_DEB_ARCH armhf)
set(TIDY_WORDS_TRIPLET arm-linux-gnueabihf)
set(TIDY_WORDS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
