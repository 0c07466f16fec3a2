# Installs (as root) or names (otherwise) the Debian packages a command
# needs. Sourced by the commands in scripts/; each asks for its own set:
#   tbx_install_prerequisites SET...    (sets: build, test, bench, vm, old_sdk,
#                                        compilers)
# A set may also name packages of the controller's architecture (armhf),
# which are fetched and unpacked under build/prerequisites/armhf/root, never
# installed; $tbx_armhf_root is that folder.

# Building the library, its tools and examples, and running the sandbox.
tbx_packages_build=(cmake ninja-build g++ binutils util-linux)
# The suites: GoogleTest, clang for the fuzz targets and tidy, the ARM cross
# compilers and qemu for the controller's 32-bit target, pkg-config for the
# install test, mandoc and groff for the man-page lint, Doxygen for the API
# reference.
tbx_packages_test=(
  pkg-config libgtest-dev libgmock-dev
  clang clang-tidy libclang-rt-14-dev
  g++-arm-linux-gnueabihf qemu-user
  mandoc groff-base doxygen
  spin
)
# The benchmarks: Google Benchmark, and matplotlib for bench/report.py's
# charts.
tbx_packages_bench=(libbenchmark-dev python3-matplotlib)
# The 32-bit ARM suite in a VM: the system emulator, e2fsprogs and cpio for
# the VM's disk and initramfs, kmod to order the kernel's modules; Debian's
# 32-bit ARM kernel (the meta-package names the current one) and the VM's
# userland: bash and Debian's everyday tools with their libraries, the C
# library's tools and locales (C.UTF-8), busybox for all else.
tbx_packages_vm=(qemu-system-arm e2fsprogs cpio kmod)
tbx_armhf_packages_vm=(
  linux-image-armmp busybox-static bash coreutils findutils sed grep mawk libc-bin
  libtinfo6 libacl1 libattr1 libgmp10 libselinux1 libpcre2-8-0
)

# The build in a Debian 11 root (scripts/old-sdk-test): debootstrap makes it.
tbx_packages_old_sdk=(debootstrap)
# The compiler matrix (scripts/compilers-test): the other compilers of this
# release, beside its g++ and clang.
tbx_packages_compilers=(g++-11 g++-12 clang-14 clang-16)

tbx_armhf_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/prerequisites/armhf/root

tbx_missing_packages() {
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$package"
    fi
  done
}

# The armhf packages the archive does not offer (none once the architecture
# is added and the package lists are fresh).
tbx_unavailable_armhf_packages() {
  local offered
  offered=$(apt-cache policy "${@/%/:armhf}" 2>/dev/null | awk '
    /^[^ ].*:$/ {package = substr($0, 1, length($0) - 1); sub(/:armhf$/, "", package)}
    /^ *Candidate:/ && $2 != "(none)" {print package}')
  printf '%s\n' "$@" | grep -vxF -f <(echo "$offered") || true
}

# The package that holds the files of PACKAGE: for a kernel meta-package,
# the versioned kernel it depends on.
tbx_armhf_package_with_files() {
  local package=$1
  if [[ $package == linux-image-* ]]; then
    local image
    image=$(apt-cache depends "$package:armhf" | sed -n 's/^ *Depends: \(linux-image-[^:]*\).*/\1/p' |
      head -n 1)
    [[ -n $image ]] && package=$image
  fi
  echo "$package"
}

# Whether $tbx_armhf_root holds exactly the armhf PACKAGES.
tbx_armhf_packages_unpacked() {
  local stamp=$tbx_armhf_root/.packages
  [[ -f $stamp && $(cat "$stamp") == "$(printf '%s\n' "$@" | sort)" ]]
}

# Fetches the armhf PACKAGES and unpacks them into $tbx_armhf_root.
tbx_unpack_armhf_packages() {
  local -a unavailable
  mapfile -t unavailable < <(tbx_unavailable_armhf_packages "$@")
  if [[ ${#unavailable[@]} -ne 0 ]]; then
    echo "The package lists offer no armhf packages for: ${unavailable[*]}" >&2
    echo "Add the architecture with: sudo dpkg --add-architecture armhf && sudo apt-get update" >&2
    exit 1
  fi
  local debs=${tbx_armhf_root%/root}/debs package
  rm -rf "$tbx_armhf_root" "$debs"
  mkdir -p "$tbx_armhf_root" "$debs"
  echo "Fetching armhf packages into $debs: $*"
  local -a files=()
  for package in "$@"; do
    files+=("$(tbx_armhf_package_with_files "$package"):armhf")
  done
  (cd "$debs" && apt-get download -q -o APT::Sandbox::User=root "${files[@]}")
  for package in "$debs"/*.deb; do
    dpkg-deb -x "$package" "$tbx_armhf_root"
  done
  printf '%s\n' "$@" | sort >"$tbx_armhf_root/.packages"
}

tbx_install_prerequisites() {
  local set packages=() armhf_packages=() missing
  for set in "$@"; do
    local -n list="tbx_packages_$set"
    packages+=("${list[@]}")
    if declare -p "tbx_armhf_packages_$set" >/dev/null 2>&1; then
      local -n armhf_list="tbx_armhf_packages_$set"
      armhf_packages+=("${armhf_list[@]}")
    fi
  done
  local root=0 fetch=0 lists_read=0
  [[ $(id -u) -eq 0 ]] && root=1
  if [[ ${#armhf_packages[@]} -ne 0 ]] && ! tbx_armhf_packages_unpacked "${armhf_packages[@]}"; then
    fetch=1
    if [[ $root -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
      echo "Adding the armhf architecture to dpkg"
      dpkg --add-architecture armhf
      apt-get update -q
      lists_read=1
    fi
  fi
  mapfile -t missing < <(tbx_missing_packages "${packages[@]}")
  if [[ ${#missing[@]} -ne 0 ]]; then
    if [[ $root -ne 1 ]]; then
      echo "Missing Debian packages: ${missing[*]}" >&2
      echo "Install them with: sudo apt-get install ${missing[*]}" >&2
      exit 1
    fi
    echo "Installing: ${missing[*]}"
    [[ $lists_read -eq 1 ]] || apt-get update -q
    lists_read=1
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  [[ $fetch -eq 1 ]] || return 0
  if [[ $root -eq 1 && $lists_read -eq 0 &&
    -n $(tbx_unavailable_armhf_packages "${armhf_packages[@]}") ]]; then
    apt-get update -q
  fi
  tbx_unpack_armhf_packages "${armhf_packages[@]}"
}
