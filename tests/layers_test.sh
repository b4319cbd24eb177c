#!/usr/bin/env bash
# layers_test.sh SOURCE_DIR
# The stages of tokswap-files, lowest first: the base (every file at its top
# level but main.cpp and results.*), select/, contexts/, names/, edit/,
# review/, run/, and at the top main.cpp and results.*.  A file may include
# headers of its own stage or of lower ones.  Every #include "..." in
# tokswap-files/ is resolved as the compiler does (the including file's
# folder, then tokswap-files/, then core/); the test fails, naming the file and the
# include, for one that goes up a stage, one that names no header there, or
# a file in a folder that has no stage yet.  The checker is first run on a
# small tree of known faults, so that a check that finds nothing cannot
# pass unnoticed.
set -uo pipefail
source_dir=$1

stage_names=(base select contexts names edit review run top)

# The rank of a path below tokswap-files/ in stage_names; empty for a folder
# that has no stage.
stage_of() {
  case $1 in
    main.cpp | results.cpp | results.h) echo 7 ;;
    select/*) echo 1 ;;
    contexts/*) echo 2 ;;
    names/*) echo 3 ;;
    edit/*) echo 4 ;;
    review/*) echo 5 ;;
    run/*) echo 6 ;;
    */*) echo "" ;;
    *) echo 0 ;;
  esac
}

# check_layers ROOT: one line on standard output for each fault in
# ROOT/tokswap-files; status 1 when there is one.
check_layers() {
  local root=$1 files=$1/tokswap-files faults=0 file rel rank line number include found found_rank
  while IFS= read -r file; do
    rel=${file#"$files"/}
    rank=$(stage_of "$rel")
    if [[ -z $rank ]]; then
      echo "$rel: its folder has no stage (tests/layers_test.sh)"
      faults=1
      continue
    fi
    number=0
    while IFS= read -r line || [[ -n $line ]]; do
      number=$((number + 1))
      [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
      include=${BASH_REMATCH[1]}
      found=""
      if [[ -f $(dirname "$file")/$include ]]; then
        found=$(realpath -m --relative-to="$files" "$(dirname "$file")/$include")
      elif [[ -f $files/$include ]]; then
        found=$(realpath -m --relative-to="$files" "$files/$include")
      elif [[ -f $root/core/$include ]]; then
        continue
      fi
      if [[ -z $found ]]; then
        echo "$rel:$number: includes \"$include\", which is no header of tokswap-files/ or core/"
        faults=1
        continue
      fi
      if [[ $found == ../* ]]; then
        echo "$rel:$number: includes \"$include\", outside tokswap-files/ by a relative path"
        faults=1
        continue
      fi
      found_rank=$(stage_of "$found")
      if [[ -z $found_rank ]]; then
        echo "$rel:$number: includes \"$include\", in a folder that has no stage"
        faults=1
      elif ((found_rank > rank)); then
        echo "$rel:$number: includes \"$include\" of stage ${stage_names[found_rank]}, above its own (${stage_names[rank]})"
        faults=1
      fi
    done < "$file"
  done < <(find "$files" -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
  return $faults
}

# The checker on a tree of known faults: exactly these lines.
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
put() {
  mkdir -p "$(dirname "$fixture/$1")"
  printf '%s\n' "${@:2}" > "$fixture/$1"
}
put core/names.h '// core'
put tokswap-files/io.h '#include "results.h"'
put tokswap-files/results.h '#include "run/workers.h"' '#include "names.h"'
put tokswap-files/main.cpp '#include "results.h"' '#include "review/review.h"'
put tokswap-files/select/walk.h '#include "io.h"' '  #  include "run/workers.h"'
put tokswap-files/names/pairs.cpp '#include "names/pairs.h"' '#include "select/walk.h"' '#include <cstdio>'
put tokswap-files/names/pairs.h '#include "names.h"' '// #include "run/workers.h" is only a comment'
put tokswap-files/edit/rewrite.cpp '#include "edit/rewite.h"' '#include "../core/names.h"'
put tokswap-files/review/review.h '#include "hunks.h"' '#include "edit/rewrite.h"'
put tokswap-files/review/hunks.h '#include "names/pairs.h"'
put tokswap-files/run/workers.h '#include "review/review.h"' '#include "main.cpp"'
put tokswap-files/extra/new.cpp '#include "io.h"'
expected='edit/rewrite.cpp:1: includes "edit/rewite.h", which is no header of tokswap-files/ or core/
edit/rewrite.cpp:2: includes "../core/names.h", outside tokswap-files/ by a relative path
extra/new.cpp: its folder has no stage (tests/layers_test.sh)
io.h:1: includes "results.h" of stage top, above its own (base)
review/review.h:2: includes "edit/rewrite.h", which is no header of tokswap-files/ or core/
run/workers.h:2: includes "main.cpp" of stage top, above its own (run)
select/walk.h:2: includes "run/workers.h" of stage run, above its own (select)'
got=$(check_layers "$fixture")
fixture_status=$?
if [[ $got != "$expected" || $fixture_status != 1 ]]; then
  echo "the check itself is wrong: on the tree of known faults it said (status $fixture_status)"
  printf '%s\n' "$got"
  echo "instead of"
  printf '%s\n' "$expected"
  exit 1
fi

check_layers "$source_dir"
