# Debian's cross compiler for arm64 (aarch64-linux-gnu); the tests run under qemu-aarch64-static.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TIDY_WORDS_DEB_ARCH arm64)
set(TIDY_WORDS_RPM_ARCH aarch64)
set(TIDY_WORDS_TRIPLET aarch64-linux-gnu)
set(TIDY_WORDS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
