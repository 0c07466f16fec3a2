#!/bin/bash
# Installs each component of the build into a scratch prefix of its own and
# compares the files it holds with its list; a plain install holds runtime,
# development and tools. The runtime component installed with --strip is
# stripped. With CONTROLLER_LIBDIR, the runtime component installed with
# the build's own prefix (below a DESTDIR) puts the library there.
#   check_components.sh CMAKE BUILD SOURCE_DIR VERSION CONFIG READELF [CONTROLLER_LIBDIR]
set -euo pipefail
cmake=$1 build=$2 source_dir=$3 version=$4 config=$5 readelf=$6 controller_libdir=${7:-}
scratch=$(mktemp -d /tmp/components-check.XXXXXX)
failed=0

# The files of each component, below the prefix.
declare -A files
files[runtime]="lib/libtamblirox.so.1 lib/libtamblirox.so.$version"
files[development]="include/tamblirox.h lib/libtamblirox.so lib/pkgconfig/tamblirox.pc
  lib/cmake/tamblirox/tamblirox-config-version.cmake lib/cmake/tamblirox/tamblirox-config.cmake
  lib/cmake/tamblirox/tamblirox-targets-$config.cmake lib/cmake/tamblirox/tamblirox-targets.cmake
  share/man/man3/libtamblirox.3"
files[tools]="bin/tamblirox-inspect"
# The command's man page and completion, where the tree has them.
[[ -e $source_dir/tools/inspect/tamblirox-inspect.1 ]] &&
  files[tools]+=" share/man/man1/tamblirox-inspect.1"
[[ -e $source_dir/tools/completion/tamblirox-inspect.bash ]] &&
  files[tools]+=" share/bash-completion/completions/tamblirox-inspect"
files[platform]="lib/libqwil.so lib/libqwil.so.1 lib/libquordlog.so lib/libquordlog.so.1"

# installed_files DIR: every file and link below DIR, relative, sorted.
installed_files() {
  [[ -d $1 ]] || return 0
  (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | sort)
}

# expect_files NAME DIR FILE...: DIR holds exactly FILE...
expect_files() {
  local name=$1 dir=$2
  shift 2
  local expected actual
  expected=$(printf '%s\n' "$@" | sort)
  actual=$(installed_files "$dir")
  if [[ $expected != "$actual" ]]; then
    echo "$name installs other files than its list (- list, + installed):"
    diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | sed 's/^</-/; s/^>/+/'
    failed=1
  fi
}

for component in runtime development tools platform; do
  "$cmake" --install "$build" --prefix "$scratch/$component" --component "$component" >/dev/null
  # shellcheck disable=SC2086 # the lists are words
  expect_files "component $component" "$scratch/$component" ${files[$component]}
done
"$cmake" --install "$build" --prefix "$scratch/default" >/dev/null
# shellcheck disable=SC2086
expect_files "a plain install" "$scratch/default" ${files[runtime]} ${files[development]} \
  ${files[tools]}

links=$(readlink "$scratch/runtime/lib/libtamblirox.so.1")/$(readlink "$scratch/development/lib/libtamblirox.so")
if [[ $links != "libtamblirox.so.$version/libtamblirox.so.1" ]]; then
  echo "soname link and namelink point at $links"
  failed=1
fi

"$cmake" --install "$build" --prefix "$scratch/stripped" --component runtime --strip >/dev/null
if "$readelf" -S "$scratch/stripped/lib/libtamblirox.so.$version" | grep -q '\.symtab'; then
  echo "the runtime component installed with --strip keeps its symbol table"
  failed=1
fi

if [[ -n $controller_libdir ]]; then
  DESTDIR=$scratch/controller "$cmake" --install "$build" --component runtime >/dev/null
  expect_files "the runtime component at the build's prefix" "$scratch/controller" \
    "${controller_libdir#/}/libtamblirox.so.1" "${controller_libdir#/}/libtamblirox.so.$version"
fi
[[ $failed -eq 0 ]] && echo "every component holds its files"
exit "$failed"
