#!/usr/bin/env bash
# packaging_test.sh SOURCE_DIR VERSION
# What the Debian packaging repeats from elsewhere must agree with it:
# - each step's row of README.md's Prerequisites table names exactly the
#   packages that scripts/install-deps adds in that step (it reads those of
#   the tests from debian/control's Build-Depends);
# - debian/changelog's version is the project's VERSION;
# - debian/copyright holds LICENSE's notice and terms.
# And install-deps, on a system without Debian's dpkg-query, names every
# package of the step and stops without failing; a wrong step is bad usage.
set -uo pipefail
source=$1 version=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

install_deps() { sh "$source/scripts/install-deps" "$@"; }

# words TEXT: the words of TEXT sorted, one a line.
words() { tr ' ' '\n' <<< "$1" | grep . | LC_ALL=C sort -u; }

# The packages in the code spans of the table row of STEP, column 2.
# shellcheck disable=SC2016  # the backquotes are literal
readme_row() {
  awk -F'|' -v step="\`$1\`" '$2 ~ "^ *" step " *$" { print $3 }' "$source/README.md" |
    grep -o '`[^`]*`' | tr -d '`'
}

previous=
for step in tool test package ci; do
  listed=$(install_deps --list "$step") || { fail "install-deps --list $step"; continue; }
  added=$(comm -23 <(words "$listed") <(words "$previous"))
  row=$(words "$(readme_row "$step")")
  if [ "$added" != "$row" ]; then
    fail "README's row for $step differs from what install-deps adds in that step:" \
      "$(diff <(echo "$row") <(echo "$added") | grep '^[<>]' | tr '\n' ' ')(< README, > install-deps)"
  fi
  previous=$listed
done

changelog_version=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$source/debian/changelog")
[ "$changelog_version" = "$version" ] \
  || fail "debian/changelog is at version '$changelog_version', the project at $version"

# In debian/copyright the licence text is indented by one space, with an
# empty line written as a dot.
license_terms() { sed -n '/^Permission/,$p' "$source/LICENSE"; }
copyright_terms() {
  sed -n '/^License: Expat$/,$p' "$source/debian/copyright" | sed -n '/^ Permission/,$p' |
    sed -e 's/^ //' -e 's/^\.$//'
}
diff <(license_terms) <(copyright_terms) > /dev/null \
  || fail "debian/copyright's Expat terms differ from LICENSE's"
holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
grep -qx "Copyright: $holder" "$source/debian/copyright" \
  || fail "debian/copyright does not name the holder of LICENSE: $holder"

# A PATH with the few commands that install-deps needs, and no dpkg-query.
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
for command in sh awk sed tr dirname id; do
  ln -s "$(command -v "$command")" "$bin/$command"
done
output=$(PATH=$bin sh "$source/scripts/install-deps" test 2>&1)
code=$?
expected="install-deps: not a Debian system; make sure these (Debian's names) are installed"
expected+=" with the system's package manager: $(install_deps --list test)"
if [ "$code" != 0 ] || [ "$output" != "$expected" ]; then
  fail "without dpkg-query: status $code, output: $output"
fi
output=$(install_deps tests 2>&1)
code=$?
if [ "$code" != 2 ] || [[ $output != usage:* ]]; then
  fail "a wrong step: status $code, output: $output"
fi

[ "$status" = 0 ] && echo "ok: README, install-deps, debian/changelog and debian/copyright agree"
exit $status
