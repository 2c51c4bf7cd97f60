#!/usr/bin/env bash
# The core library of a build that must run on any POSIX system calls only
# functions that the other systems have too: each one the library leaves for
# the C library to provide must be in the list below, which holds what both
# FreeBSD's libc exports (its lib/libc/*/Symbol.map files: sys, gen, stdio,
# stdlib, string, locale, iconv) and macOS's manual documents. Each is then
# compiled as C against this system's headers with only POSIX.1-2017's
# declarations (_POSIX_C_SOURCE=200809L and nothing more), so that a name that
# glibc's headers would hide cannot be in the list either. The command's C++
# runtime, linked statically, and the compiler's own helpers are left out:
# they choose their own calls where they are built.
# Usage: tests/posix_calls.sh CORE_LIBRARY  (NM and CC name the tools)
set -euo pipefail
library=$1
nm=${NM:-nm}
cc=${CC:-cc}

# By header. Not here, as macOS lacks them: posix_fallocate (reserving is
# done without it there) and fdatasync; as only Linux has them: getrandom,
# madvise's huge pages, mremap and the like.
allowed=(
  "dirent.h: closedir opendir readdir"
  "errno.h: errno"
  "fcntl.h: fcntl open openat"
  "iconv.h: iconv iconv_close iconv_open"
  "langinfo.h: nl_langinfo"
  "locale.h: setlocale"
  "pthread.h: pthread_mutex_lock pthread_mutex_unlock pthread_sigmask"
  "signal.h: kill raise sigaction sigaddset sigdelset sigemptyset sigfillset sigismember signal sigprocmask"
  "stdio.h: fflush fprintf fputs fwrite rename snprintf stderr vsnprintf"
  "stdlib.h: abort calloc free getenv malloc realloc"
  "string.h: memchr memcmp memcpy memmove memset strcmp strerror strlen"
  "sys/resource.h: getrlimit"
  "sys/mman.h: mmap munmap posix_madvise"
  "sys/stat.h: fchmod fstat fstatat lstat mkdir stat"
  "time.h: clock_gettime"
  "unistd.h: _exit close dup dup2 fchown fsync ftruncate getegid geteuid getgroups getpid isatty lseek pread pwrite read readlink sysconf unlink write"
)

names=()
program=""
for entry in "${allowed[@]}"; do
  program+="#include <${entry%%:*}>"$'\n'
  for name in ${entry#*:}; do names+=("$name"); done
done
program+="void tidy_words_uses(void);"$'\n'"void tidy_words_uses(void) {"$'\n'
for name in "${names[@]}"; do program+="  (void)$name;"$'\n'; done
program+="}"$'\n'
if ! errors=$("$cc" -x c -std=c11 -U_GNU_SOURCE -D_POSIX_C_SOURCE=200809L -fsyntax-only - <<<"$program" 2>&1); then
  echo "the list holds names that POSIX.1-2017 does not declare:"
  echo "$errors"
  exit 1
fi

# glibc's own names for the listed functions: 64-bit file offsets (open64),
# errno's function, and the checked calls of _FORTIFY_SOURCE (__snprintf_chk).
called=$("$nm" --undefined-only "$library" | awk 'NF >= 2 { print $NF }' | sed 's/@.*//' | sort -u)
status=0
# __libc_single_threaded is read by libstdc++'s inline reference counts
# (std::shared_ptr), so it is the C++ runtime's choice, as its own symbols are;
# __popcountdi2 and its kin are the compiler's helpers for std::popcount where
# the target has no such instruction, and every compiler brings its own.
for symbol in $called; do
  case $symbol in
    _Z* | __cxa_* | _Unwind_* | __gxx_personality_* | __dso_handle | _GLOBAL_OFFSET_TABLE_ | __stack_chk_fail | \
      __cpu_model | __cpu_indicator_init | __tls_get_addr | __libc_single_threaded | __popcount?i2) continue ;;
    __errno_location) name=errno ;;
    __*_chk) name=${symbol#__}; name=${name%_chk} ;;
    *) name=$symbol ;;
  esac
  if ! printf '%s\n' "${names[@]}" | grep -qx -- "$name" && ! printf '%s\n' "${names[@]}" | grep -qx -- "${name%64}"; then
    echo "$library calls $symbol, which is not among the functions that FreeBSD and macOS both have:"
    "$nm" --undefined-only --print-file-name "$library" | grep -w -- "$symbol" || true
    status=1
  fi
done
exit $status
