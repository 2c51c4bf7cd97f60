# Debian's cross compiler for s390x (s390x-linux-gnu); the tests run under qemu-s390x-static.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TIDY_WORDS_DEB_ARCH s390x)
set(TIDY_WORDS_TRIPLET s390x-linux-gnu)
set(TIDY_WORDS_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
