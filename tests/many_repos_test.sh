#!/usr/bin/env bash
# many_repos_test.sh SOURCE_DIR TOKSWAP_FILES
# examples/rename-repos over 50 small git repositories: 46 that change, one
# where nothing occurs, one whose files already hold the new name (refused,
# a merge) and one that git cannot list (failed); then pairs that swap
# two names over one of them, which the gate after the run finds.
# The report's counts and reasons are checked, and so is every repository:
# the changed ones renamed and clean but for the rename, the others byte
# for byte as they were.
set -uo pipefail
source_dir=$1
TOKSWAP_FILES=$(realpath "$2")
export TOKSWAP_FILES
status=0
fail() { echo "FAIL: $*"; status=1; }

command -v parallel > /dev/null || { echo "FAIL: GNU parallel (Debian: parallel) is not installed"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_CONFIG_GLOBAL=$work/gitconfig GIT_CONFIG_NOSYSTEM=1 HOME=$work
git config --global user.name test
git config --global user.email test@example.org
git config --global init.defaultBranch main
printf 'fetch_user load_user\nUserCache AccountCache\n' > "$work/pairs"

repos=()
for i in $(seq -w 1 50); do
  repo=$work/repo-$i
  mkdir -p "$repo/src"
  printf 'int fetch_user(int id);\nstruct UserCache *c%s;\n' "$i" > "$repo/src/api.h"
  printf 'int main() { return fetch_user(%s); }\n' "$i" > "$repo/src/main.c"
  case $i in
    07) printf 'int load_user;\n' > "$repo/src/old.c" ;;  # the new name already there: a merge
    21) printf 'int other(int id);\n' > "$repo/src/api.h"; printf 'int main() { return 0; }\n' > "$repo/src/main.c" ;;
  esac
  git -C "$repo" init -q && git -C "$repo" add . && git -C "$repo" commit -qm init || fail "git in $repo"
  repos+=("$repo")
done
echo 'not a reference' > "$work/repo-13/.git/HEAD"  # git cannot list it
# A repository's files and their bytes, .git's own among them, with their
# modes (not the directories' times: a refused run makes and removes its
# new versions beside the files).
snapshot() {
  (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 stat -c '%a %n' &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}
before=$work/before
mkdir "$before"
for i in 07 13 21; do
  snapshot "$work/repo-$i" > "$before/$i"
done

report=$(cd "$work" && bash "$source_dir/examples/rename-repos" -j 4 -o "$work/runs" pairs "${repos[@]}")
run_status=$?
[ "$run_status" = 1 ] || fail "status $run_status, 1 expected (a repository refused, one failed)"
expect_line() {
  grep -qxF -- "$1" <<< "$report" || fail "no line '$1' in the report:"$'\n'"$report"
}
expect_line "repositories: 50"
expect_line "changed: 47 (94 files, 141 identifiers renamed)"
expect_line "unchanged: 1"
expect_line "refused: 1"
expect_line "  $work/repo-07: renaming 'fetch_user' to 'load_user' merges it with the one already in src/old.c:1"
expect_line "failed: 1"
grep -q "^  $work/repo-13: " <<< "$report" || fail "repo-13 not named as failed: $report"
expect_line "gate: passed (no old name left in the 47 changed repositories)"

for i in $(seq -w 1 50); do
  repo=$work/repo-$i
  case $i in
    07 | 13 | 21)
      [ "$(snapshot "$repo")" = "$(cat "$before/$i")" ] || fail "repo-$i was changed" ;;
    *)
      grep -q 'fetch_user\|UserCache' "$repo/src/api.h" "$repo/src/main.c" && fail "repo-$i still holds an old name"
      [ "$(cat "$repo/src/main.c")" = "int main() { return load_user($i); }" ] || fail "repo-$i: src/main.c"
      [ "$(git -C "$repo" status --porcelain | sort | tr '\n' ' ')" = " M src/api.h  M src/main.c " ] \
        || fail "repo-$i: git status $(git -C "$repo" status --porcelain)" ;;
  esac
done

# The gate fails where an old name is left: pairs that swap two names
# leave both, so --check still finds them afterwards.
printf 'load_user AccountCache\nAccountCache load_user\n' > "$work/swap"
report=$(bash "$source_dir/examples/rename-repos" "$work/swap" "$work/repo-33")
again=$?
[ "$again" = 1 ] || fail "a swap: status $again, 1 expected"
expect_line "changed: 1 (2 files, 3 identifiers renamed)"
expect_line "gate: failed"
expect_line "  $work/repo-33: --check still finds an old name"

[ "$status" = 0 ] && echo "ok: 50 repositories renamed, refused, failed and checked as the report says"
exit "$status"
