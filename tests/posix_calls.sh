#!/usr/bin/env bash
# The core library of a build that must run on any POSIX system calls nothing
# that only Linux (or only glibc) has: the functions it leaves for the C library
# to provide are checked against those. The command's static C++ runtime is left
# out: it chooses its own calls where it is built.
# Usage: tests/posix_calls.sh CORE_LIBRARY
set -euo pipefail
library=$1
nm=${NM:-nm}

linux_only=(
  accept4 copy_file_range dup3 epoll_create epoll_create1 epoll_ctl epoll_wait eventfd fallocate
  get_nprocs getrandom gettid inotify_add_watch inotify_init inotify_init1 madvise memfd_create
  mempcpy memrchr mremap pipe2 prctl rawmemchr renameat2 __sched_cpucount sched_getaffinity sched_getcpu
  secure_getenv sendfile
  signalfd splice statx strchrnul syncfs timerfd_create
)

called=$("$nm" --undefined-only "$library" | awk 'NF >= 2 { print $NF }' | sed 's/@.*//' | sort -u)
status=0
for name in "${linux_only[@]}"; do
  if grep -qx "$name" <<<"$called"; then
    echo "$library calls $name, which only Linux has:"
    "$nm" --undefined-only --print-file-name "$library" | grep -w "$name" || true
    status=1
  fi
done
exit $status
