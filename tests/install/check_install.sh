#!/bin/bash
# Follows the README's "Building a program on a host" steps: installs the
# build (stripped) and the platform component into a scratch prefix and
# builds a small C program against that copy with pkg-config alone (its
# prefix is the one installed to), then with CMake's find_package; both
# run. The pkg-config file, the CMake package, the header and the loaded library all give the
# project's version, and the CMake package refuses versions it is not.
#   check_install.sh CMAKE BUILD CONSUMER_DIR CC VERSION
set -euo pipefail
cmake=$1 build=$2 consumer=$3 cc=$4 version=$5
scratch=$(mktemp -d /tmp/install-check.XXXXXX)
prefix=$scratch/prefix
expected_output="tamblirox consumer $version: ok"

# The README's steps.
"$cmake" --install "$build" --prefix "$prefix" --strip >/dev/null
"$cmake" --install "$build" --prefix "$prefix" --component platform >/dev/null
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046 # pkg-config gives words
"$cc" -o "$scratch/app" "$consumer/main.c" $(pkg-config --cflags --libs tamblirox)
pc_prefix=$(pkg-config --variable=prefix tamblirox)
[[ $pc_prefix == "$prefix" ]] || { echo "tamblirox.pc says prefix $pc_prefix"; exit 1; }
output=$(LD_LIBRARY_PATH=$prefix/lib "$scratch/app")
[[ $output == "$expected_output" ]] || { echo "with pkg-config: $output"; exit 1; }

pc_version=$(pkg-config --modversion tamblirox)
[[ $pc_version == "$version" ]] || { echo "tamblirox.pc says version $pc_version"; exit 1; }

# find_package: a newer minor or another major version is refused.
major=${version%%.*} minor=${version#*.}
minor=${minor%%.*}
consumer_build=$scratch/consumer-build
for refused in "$((major + 1))" "$major.$((minor + 1))"; do
  if "$cmake" -S "$consumer" -B "$consumer_build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DTBX_WANTED_VERSION="$refused" >/dev/null 2>&1; then
    echo "find_package(tamblirox $refused) accepted version $version"
    exit 1
  fi
done
found=$("$cmake" -S "$consumer" -B "$consumer_build" -DTBX_WANTED_VERSION="$major.$minor" |
  sed -n 's/^-- found tamblirox //p')
[[ $found == "$version" ]] || { echo "find_package found version '$found'"; exit 1; }
"$cmake" --build "$consumer_build" >/dev/null
output=$(LD_LIBRARY_PATH=$prefix/lib "$consumer_build/consumer")
[[ $output == "$expected_output" ]] || { echo "with find_package: $output"; exit 1; }
echo "installed copy usable with pkg-config and find_package, version $version"
