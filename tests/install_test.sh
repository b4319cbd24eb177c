#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds the C example
# against the installed package twice, through CMake's find_package and
# through pkg-config, and runs both builds on a fixed input.  This shows
# that the package is complete, that its header compiles as C99 and that a C
# program links the library with the C compiler alone.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER CMAKE LIBDIR
# Exits 77 (skipped) when pkg-config is missing, after the CMake half.
set -euo pipefail
build=$1 source=$2 cc=$3 cmake=$4 libdir=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cflags="-std=c99 -Wall -Wextra -Wpedantic -Werror"

fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" \
  || { cat "$work/install.log"; fail "install"; }
for file in bin/tokswap bin/tokswap-files "$libdir"/libhashtable.a include/hashtable/hashtable.h \
    "$libdir"/cmake/hashtable/hashtableConfig.cmake \
    "$libdir"/cmake/hashtable/hashtableConfigVersion.cmake \
    "$libdir"/pkgconfig/hashtable.pc \
    share/man/man1/tokswap.1 share/man/man1/tokswap-files.1 share/man/man3/hashtable.3; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done

"$prefix/bin/tokswap" "$source/examples/idpairs" < "$source/examples/input.c" > "$work/renamed.c"
cmp "$work/renamed.c" "$source/examples/expected.c" || fail "installed tokswap"

# Words are folded to lower case; digits count as word characters.  The
# table's order is its own, so the lines are compared sorted.
printf 'The cat and the hat.\nTHE END of the_end, 42 times\n' > "$work/input"
printf '%s\n' '1 42' '1 and' '1 cat' '1 end' '1 hat' '1 of' '1 the_end' '1 times' '3 the' \
  > "$work/expected"
printf '3 the\n0 dog\n1 end\n' > "$work/expected-named"

# check NAME PROGRAM: the full count, then a count of named words.
check() {
  "$2" < "$work/input" | LC_ALL=C sort > "$work/got" || fail "$1: wordfreq failed"
  diff "$work/expected" "$work/got" || fail "$1: wrong counts"
  "$2" The dog end < "$work/input" > "$work/got-named" || fail "$1: wordfreq failed"
  diff "$work/expected-named" "$work/got-named" || fail "$1: wrong named counts"
  echo "ok: wordfreq built through $1"
}

"$cmake" -S "$source/examples" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" > "$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; fail "find_package: configure"; }
"$cmake" --build "$work/cmake-build" > "$work/build.log" 2>&1 \
  || { cat "$work/build.log"; fail "find_package: build"; }
check find_package "$work/cmake-build/wordfreq"

if ! command -v pkg-config > /dev/null; then
  echo "pkg-config not found: the pkg-config build is skipped"
  exit 77
fi
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086  # the flags are meant to split into words
"$cc" $cflags "$source/examples/wordfreq.c" $(pkg-config --cflags --libs hashtable) \
  -o "$work/wordfreq" || fail "pkg-config: build"
check pkg-config "$work/wordfreq"
