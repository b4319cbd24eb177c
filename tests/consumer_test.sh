#!/usr/bin/env bash
# Builds the C example examples/wordfreq.c against the hash table library the
# way another project would, and runs it on a fixed input:
#   installed     the build installed into a temporary prefix, then the
#                 example built through CMake's find_package and through
#                 pkg-config
#   subdirectory  tokswap's tree inside a parent project (tests/consumer),
#   fetchcontent  through add_subdirectory or FetchContent with SOURCE_DIR;
#                 the parent gets none of tokswap's tests, build type or
#                 installation, and tokswap's own program still builds and
#                 runs
# Either way the header compiles as C99 and a C program links the library
# with the C compiler alone.
# Usage: consumer_test.sh WAY SOURCE_DIR BUILD_DIR CMAKE C_COMPILER CXX_COMPILER LIBDIR
# Exits 77 (skipped) when pkg-config is missing, after the CMake half.
set -euo pipefail
way=$1 source=$2 build=$3 cmake=$4 cc=$5 cxx=$6 libdir=$7

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cflags="-std=c99 -Wall -Wextra -Wpedantic -Werror"

fail() { echo "FAIL: $*" >&2; exit 1; }

# run LOG COMMAND...: runs quietly, shows the log when the command fails.
run() {
  local log=$work/$1.log
  shift
  "$@" > "$log" 2>&1 || { cat "$log"; fail "$*"; }
}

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

# check_tokswap PROGRAM: renames the bundled example.
check_tokswap() {
  "$1" "$source/examples/idpairs" < "$source/examples/input.c" > "$work/renamed.c"
  cmp "$work/renamed.c" "$source/examples/expected.c" || fail "$1 on the example"
}

if [ "$way" = installed ]; then
  prefix=$work/prefix
  run install "$cmake" --install "$build" --prefix "$prefix"
  for file in bin/tokswap bin/tokswap-files "$libdir"/libhashtable.a include/hashtable/hashtable.h \
      "$libdir"/cmake/hashtable/hashtableConfig.cmake \
      "$libdir"/cmake/hashtable/hashtableConfigVersion.cmake \
      "$libdir"/pkgconfig/hashtable.pc \
      share/man/man1/tokswap.1 share/man/man1/tokswap-files.1 share/man/man3/hashtable.3 \
      share/doc/tokswap/LICENSE; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
  done
  check_tokswap "$prefix/bin/tokswap"

  run configure "$cmake" -S "$source/examples" -B "$work/cmake-build" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags"
  run build "$cmake" --build "$work/cmake-build"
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
  exit 0
fi

case $way in
  subdirectory) tokswap_build=$work/build/tokswap ;;
  fetchcontent) tokswap_build=$work/build/_deps/tokswap-build ;;
  *) fail "unknown way: $way" ;;
esac
parent=$work/parent
mkdir "$parent"
cp "$source/tests/consumer/CMakeLists.txt" "$parent/"
ln -s "$source" "$parent/tokswap"

# Neither GoogleTest nor Google Benchmark may be looked for.
run configure "$cmake" -S "$parent" -B "$work/build" -DCONSUMER_WAY="$way" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
run build "$cmake" --build "$work/build"
check "$way" "$work/build/wordfreq"
check_tokswap "$tokswap_build/tokswap.dir/tokswap"

grep -qx 'CMAKE_BUILD_TYPE:STRING=' "$work/build/CMakeCache.txt" \
  || fail "the parent's build type was set: $(grep '^CMAKE_BUILD_TYPE:' "$work/build/CMakeCache.txt")"
tests=$("${cmake%/*}/ctest" --test-dir "$work/build" -N | grep -c '^ *Test *#' || true)
[ "$tests" = 1 ] || fail "the parent has $tests tests, not its own one"
# The CTest dashboard, the benchmark tools.
for file in DartConfiguration.tcl tokswap_corpus; do
  [ -z "$(find "$work/build" -name "$file")" ] || fail "$file made for the parent"
done

run install "$cmake" --install "$work/build" --prefix "$work/none"
[ ! -e "$work/none" ] || fail "installed without being asked: $(cd "$work/none" && find . -type f)"
run reconfigure "$cmake" -DTOKSWAP_INSTALL=ON "$work/build"
run install-asked "$cmake" --install "$work/build" --prefix "$work/asked"
for file in libhashtable.a hashtable.h tokswap; do
  [ -n "$(find "$work/asked" -name "$file")" ] || fail "TOKSWAP_INSTALL=ON: not installed: $file"
done
echo "ok: tokswap as a part of another project ($way)"
