# Sourced: what the toolchain files in cmake/ say of each Debian architecture
# they build for, so that the scripts name no CPU of their own.
# Needs $source_dir, the top of the source tree.

# cross_toolchain ARCH: the toolchain file that builds for Debian's ARCH.
cross_toolchain() {
  local file
  file=$(grep -lx "set(TIDY_WORDS_DEB_ARCH $1)" "$source_dir"/cmake/*.cmake | head -1)
  if [ -z "$file" ]; then
    echo "no toolchain file in $source_dir/cmake builds for $1" >&2
    return 1
  fi
  echo "$file"
}

# cross_qemu ARCH: the emulator that runs its programs here.
cross_qemu() {
  local file
  file=$(cross_toolchain "$1") || return 1
  sed -n 's/^set(TIDY_WORDS_QEMU \(.*\))$/\1/p' "$file"
}

# The cross builds' Debian architectures, those of the toolchain files.
cross_arches() {
  sed -n 's/^set(TIDY_WORDS_DEB_ARCH \(.*\))$/\1/p' "$source_dir"/cmake/*.cmake | sort
}

# cross_triplet ARCH: the GNU triplet of its compilers (ARCH-g++ and so on).
cross_triplet() {
  local file
  file=$(cross_toolchain "$1") || return 1
  sed -n 's/^set(TIDY_WORDS_TRIPLET \(.*\))$/\1/p' "$file"
}

# The CPUs whose shipped command is built against Debian 11's glibc 2.31
# (tools/cross-setup --glibc-floor, cmake/glibc_floor.cmake), so that it runs
# on that C library and every later one. The registry serves Debian 11 for
# these alone: s390x's command is built against this machine's C library.
GLIBC_FLOOR=2.31
glibc_floor_arches() {
  printf '%s\n' amd64 arm64 armhf
}

# glibc_floor_of ARCH: the oldest C library ARCH's shipped command runs on,
# which the README's download table gives: GLIBC_FLOOR for the CPUs above;
# for the others, built on Debian 12, its glibc 2.36.
glibc_floor_of() {
  if glibc_floor_arches | grep -qx "$1"; then
    echo "$GLIBC_FLOOR"
  else
    echo 2.36
  fi
}

# archive_cpu ARCH: the CPU's name in the binary archives' names, as uname -m
# gives it where it is one name (x86_64, aarch64, s390x).
archive_cpu() {
  case $1 in
    amd64) echo x86_64 ;;
    arm64) echo aarch64 ;;
    *) echo "$1" ;;
  esac
}

# rpm_arch ARCH: the RPM architecture of Debian's ARCH, for the CPUs the
# release makes an RPM for; nothing for the others.
rpm_arch() {
  case $1 in
    amd64) echo x86_64 ;;
    arm64) echo aarch64 ;;
  esac
}
