#!/bin/sh
# Fails unless the manual page says what `trevilon --help` says, word for
# word and in order, and names the version `trevilon --version` prints.
#   check-man.sh [--drop-option=NAME] TREVILON MANPAGE
# --drop-option takes NAME's entry out of the rendered page first: the check
# must then fail (it sees a page that has drifted).
set -eu
drop=""
case "${1:-}" in --drop-option=*) drop=${1#--drop-option=}; shift ;; esac
[ $# -eq 2 ] || { echo "usage: $0 [--drop-option=NAME] TREVILON MANPAGE" >&2; exit 2; }
exe=$1 page=$2

words() { tr -s ' \t\n' '\n\n\n' | grep -v '^$' | tr '\n' ' '; }

help=$("$exe" --help)
version=$("$exe" --version | head -n 1)
# Wide enough that no paragraph is broken, so nothing is hyphenated.
rendered=$(LC_ALL=C MANWIDTH=2000 man -l "$page")
if [ -n "$drop" ]; then
  rendered=$(printf '%s\n' "$rendered" | awk -v o="$drop" 'skip { skip = 0; next } $1 == o { skip = 1; next } { print }')
fi

# The usage line is the page's synopsis, laid out differently.
help_words=$(printf '%s\n' "$help" | sed 1d | words)
man_words=$(printf '%s\n' "$rendered" | words)
status=0
case "$man_words" in
  *"$help_words"*) ;;
  *)
    echo "$page does not hold the text of trevilon --help; the first line that differs:" >&2
    printf '%s\n' "$help" | sed 1d | while IFS= read -r line; do
      w=$(printf '%s\n' "$line" | words)
      [ -z "$w" ] && continue
      case "$man_words" in *"$w"*) ;; *) echo "  $line" >&2; break ;; esac
    done
    status=1
    ;;
esac
case "$man_words" in
  *"$version"*) ;;
  *) echo "$page does not name the version '$version'" >&2; status=1 ;;
esac
exit $status
