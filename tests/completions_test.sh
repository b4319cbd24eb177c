#!/usr/bin/env bash
# completions_test.sh SHELL DIR TOKSWAP_FILES TOKSWAP
# The completions that the build wrote to DIR (DIR/SHELL/...) are run in
# SHELL (bash, zsh or fish) on command lines, in a directory of a few files:
# - after "-", every option that --help (tokswap -h) shows is offered, and
#   nothing else (by bash with "=" after a long option that takes an
#   argument; by fish with --help's text as its description);
# - a table of command lines: long options by a prefix, --type/-t/-T names
#   in each way of giving them (from --type-list), arguments that complete
#   to nothing, file names as operands, after --, as --files-from's argument.
# bash's completion is run as bash runs it: the function that the script
# registers, with COMP_WORDS split at "=" as bash splits them by default
# and again unsplit; zsh's in an interactive zsh on a pseudo-terminal
# (completions_capture.zsh); fish's through "complete -C".  A shell that is
# not installed is not checked (a note says so), unless
# TOKSWAP_CHECK_ALL_SHELLS is set, as CI does.
set -uo pipefail
shell=$1
dir=$(realpath "$2") tokswap_files=$(realpath "$3") tokswap=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
# fail runs in subshells too: the file it leaves is what counts.
fail() { echo "FAIL ($shell): $*" >&2; touch "$work/failed"; }

if ! command -v "$shell" > /dev/null; then
  if [ -n "${TOKSWAP_CHECK_ALL_SHELLS:-}" ]; then
    echo "FAIL: $shell is not installed, and TOKSWAP_CHECK_ALL_SHELLS asks for every shell"
    exit 1
  fi
  echo "note: $shell is not installed, so its completions are not checked"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files" "$work/empty" "$work/files/alpine"
touch "$work/files/alpha.c" "$work/files/al pha.txt" "$work/files/-xfile" "$work/files/other"

# A script that does not parse is named at once, before what follows fails.
for script in "$dir/$shell"/*; do
  "$shell" -n "$script" || fail "$shell -n $script"
done

# The options of --help, "LETTER|NAME|=ARGUMENT|HELP" a line, with the
# unit separator (0x1f) for "|" (LETTER, NAME and ARGUMENT may be empty);
# tokswap's from its usage text.
sep=$'\x1f'
help_options() {
  if [ "$1" = tokswap ]; then
    "$tokswap" -h 2>&1 < /dev/null | sed -n -E "s/^ -(.) +(.*)\$/\\1$sep$sep$sep\\2/p"
  else
    "$tokswap_files" --help |
      sed -n -E "s/^  (-(.), |    )--([^ =]+)(=[^ ]+)?  +(.*)\$/\\2$sep\\3$sep\\4$sep\\5/p"
  fi
}

# The words each shell offers after "-": bash "--jobs=", the others
# "--jobs"; fish with the help text after a tab.
expected_options() {
  local letter name argument help
  while IFS=$sep read -r letter name argument help; do
    case $shell in
      bash) [ -n "$letter" ] && printf -- '-%s\n' "$letter"
        [ -n "$name" ] && printf -- '--%s\n' "$name${argument:+=}" ;;
      zsh) [ -n "$letter" ] && printf -- '-%s\n' "$letter"; [ -n "$name" ] && printf -- '--%s\n' "$name" ;;
      fish) [ -n "$letter" ] && printf -- '-%s\t%s\n' "$letter" "$help"
        [ -n "$name" ] && printf -- '--%s\t%s\n' "$name" "$help" ;;
    esac
  done < <(help_options "$1")
}

# bash_offered MODE PROGRAM LINE: what the registered function puts in
# COMPREPLY for LINE.  MODE split: "--name=value" in three words, as bash
# gives them while COMP_WORDBREAKS holds "="; joined: in one.  Anything it
# writes to standard error is a fault.
bash_offered() {
  local mode=$1 script=$dir/bash/$2 function word errors
  function=$(sed -n 's/^complete -F \([^ ]*\) .*/\1/p' "$script")
  local -a typed words=("$2")
  read -ra typed <<< "$3"
  [[ $3 == *' ' || -z $3 ]] && typed+=('')
  for word in "${typed[@]}"; do
    if [ "$mode" = split ] && [[ $word == --*=* ]]; then
      words+=("${word%%=*}" "=")
      [ -n "${word#*=}" ] && words+=("${word#*=}")
    else
      words+=("$word")
    fi
  done
  errors=$( { bash --norc --noprofile -c 'source "$1" && COMP_WORDS=("${@:3}") &&
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && "$2" && printf "%s\n" "${COMPREPLY[@]}"' \
      _ "$script" "$function" "${words[@]}" > "$work/offered"; } 2>&1)
  [ -z "$errors" ] || fail "$2 $3: bash wrote: $errors"
  cat "$work/offered"
}

# offered PROGRAM LINE: the words SHELL offers at the end of "PROGRAM LINE",
# one a line; bash's in the split mode.
# shellcheck disable=SC2016  # fish expands $argv
offered() {
  case $shell in
    bash) bash_offered split "$1" "$2" ;;
    zsh) timeout 60 zsh -f "$here/completions_capture.zsh" "$dir/zsh" "$1 $2" ;;
    fish) fish --no-config -c 'source $argv[1]; and complete -C $argv[2]' \
      "$dir/fish/$1.fish" "$1 $2" ;;
  esac
}

sorted() { LC_ALL=C sort -u; }

for program in tokswap-files tokswap; do
  # Options only: no file in the empty directory begins with "-".
  got=$(cd "$work/empty" && offered "$program" - | sorted)
  want=$(expected_options "$program" | sorted)
  if [ "$got" != "$want" ]; then
    fail "$program -: the options offered differ from --help:" \
      "$(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | tr '\n' ' ')(< help, > offered)"
  fi
done

# The types of --type-list that begin with $1.
types() { "$tokswap_files" --type-list | sed -n "s/^\\($1[^:]*\\):.*/\\1/p"; }
# The long options of --help that begin with --$1, with "=" where bash
# writes one.
longs() { help_options tokswap-files | awk -F"$sep" -v p="$1" \
  'index($2, p) == 1 { print "--" $2 ($3 != "" ? "=" : "") }'; }

# check [SHELLS] PROGRAM LINE STRIP EXPECTED...: the words offered for LINE,
# without STRIP before them (bash in one word and fish write --type=cpp
# where bash split and zsh write cpp), and without the "=" and "/" that
# some shells add, are exactly EXPECTED.  A first argument in brackets
# names the only shells that the row is for.
check() {
  local only=all
  if [[ $1 == \[*\] ]]; then only=$1; shift; fi
  [[ $only == all || $only == *"$shell"* ]] || return 0
  local program=$1 line=$2 strip=$3
  shift 3
  local want got modes=split
  want=$(printf '%s\n' "$@" | sed -e 's/=$//' | grep . | sorted)
  [ "$shell" = bash ] && modes="split joined"
  for mode in $modes; do
    if [ "$shell" = bash ]; then
      got=$(cd "$work/files" && bash_offered "$mode" "$program" "$line")
    else
      got=$(cd "$work/files" && offered "$program" "$line")
    fi
    got=$(cut -f1 <<< "$got" |
      awk -v s="$strip" 's != "" && index($0, s) == 1 { $0 = substr($0, length(s) + 1) } { print }' |
      sed -e 's/[=/]$//' | grep . | sorted)
    [ "$got" = "$want" ] || fail "'$program $line'${modes/*joined*/ ($mode)}:" \
      "offered [${got//$'\n'/ }], want [${want//$'\n'/ }]"
  done
}

files_al=("al pha.txt" alpha.c alpine)
# shellcheck disable=SC2046  # the types and options are words
{
  check tokswap-files '--ty' '' $(longs ty)
  check tokswap-files '--no' '' $(longs no)
  check tokswap-files '--type=c' '--type=' $(types c)
  check tokswap-files '--type=' '--type=' $(types '')
  check tokswap-files '-t c' '' $(types c)
  check tokswap-files '-tc' '-t' $(types c)
  check tokswap-files '-r -Tp' '-T' $(types p)
  check tokswap-files '--type-not cs' '' $(types cs)
  check tokswap-files '--type-clear t' '' $(types t)
  check tokswap-files '--type-add ' ''
  check tokswap-files '--type-add=' '--type-add='
  check tokswap-files '-j ' ''
  check tokswap-files '--jobs=' '--jobs='
  check tokswap-files '-g ' ''
  check tokswap-files '-e ' ''
  check tokswap-files '--keep=' '--keep='
  check tokswap-files '--keep al' ''
  check tokswap-files 'al' '' "${files_al[@]}"
  check tokswap-files '-q pairs ot' '' other
  check tokswap-files '-j 4 al' '' "${files_al[@]}"
  check tokswap-files '--files-from=al' '--files-from=' "${files_al[@]}"
  check tokswap-files '--files-from al' '' "${files_al[@]}"
  check tokswap-files '-q pairs -- -x' '' -xfile
  check tokswap 'al' '' "${files_al[@]}"
  check tokswap '-r al' '' "${files_al[@]}"
  # fish has no way to stop after the one operand.
  check '[bash zsh]' tokswap 'pairs al' ''
}

[ -e "$work/failed" ] && exit 1
echo "ok: the $shell completions offer what --help shows, and complete as they should"
