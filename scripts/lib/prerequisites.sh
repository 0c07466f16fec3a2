# Installs (as root) or names (otherwise) the Debian packages the build and
# the tests need. Sourced by scripts/test and scripts/demo.

tbx_required_packages=(
  cmake ninja-build g++ pkg-config binutils util-linux
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  g++-arm-linux-gnueabihf qemu-user
)

tbx_missing_packages() {
  local package
  for package in "${tbx_required_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$package"
    fi
  done
}

tbx_install_prerequisites() {
  local missing
  mapfile -t missing < <(tbx_missing_packages)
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
