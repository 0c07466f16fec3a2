# Installs (as root) or names (otherwise) the Debian packages a command
# needs. Sourced by the commands in scripts/; each asks for its own set:
#   tbx_install_prerequisites SET...    (sets: build, test, bench)

# Building the library, its tools and examples, and running the sandbox.
tbx_packages_build=(cmake ninja-build g++ binutils util-linux)
# The suites: GoogleTest, clang for the fuzz targets and tidy, the ARM cross
# compilers and qemu for the controller's 32-bit target, pkg-config for the
# install test, mandoc for the man-page lint, Doxygen for the API reference.
tbx_packages_test=(
  pkg-config libgtest-dev libgmock-dev
  clang clang-tidy libclang-rt-14-dev
  g++-arm-linux-gnueabihf qemu-user
  mandoc doxygen
)
# The benchmarks: Google Benchmark, and matplotlib for bench/report.py's
# charts.
tbx_packages_bench=(libbenchmark-dev python3-matplotlib)

tbx_missing_packages() {
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$package"
    fi
  done
}

tbx_install_prerequisites() {
  local set packages=() missing
  for set in "$@"; do
    local -n list="tbx_packages_$set"
    packages+=("${list[@]}")
  done
  mapfile -t missing < <(tbx_missing_packages "${packages[@]}")
  [[ ${#missing[@]} -eq 0 ]] && return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}
