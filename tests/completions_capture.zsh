# zsh -f completions_capture.zsh DIR LINE
# Prints, one a line, the words that zsh's completion offers at the end of
# LINE, with the completion functions of DIR first in fpath: an interactive
# zsh on a pseudo-terminal gets LINE and a tab, with compadd wrapped to
# print each word it adds (the calls that only test words, with -O, -A or
# -D, add none) and a function run after the completion to mark its end.
zmodload zsh/zpty || exit 2
zpty shell zsh -f -i
zpty -w shell "PROMPT= ; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w shell 'compadd() {
  if (( ${@[(I)-[OAD]]} )); then builtin compadd "$@"; return; fi
  local -a added; builtin compadd -O added "$@"; print -r -l -- $'"'\\x01'"'${^added}
  builtin compadd "$@"; }'
zpty -w shell 'comppostfuncs=(completion_done); completion_done() { print -r -- $'"'\\x02'"'; }'
zpty -n -w shell "$2"$'\t'
while zpty -r shell line; do
  [[ $line == *$'\x02'* ]] && break
  [[ $line == *$'\x01'* ]] && print -r -- ${(Q)${${line#*$'\x01'}%%$'\r'*}}
done
zpty -d shell
