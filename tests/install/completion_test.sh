#!/bin/bash
# The programs' bash completion, called as bash calls it for a line typed up to the cursor.
# Usage: completion_test.sh COMPLETION-FILE BIN-FOLDER
set -u
source "$1"
bin=$(cd "$2" && pwd)
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p site/sub sitf
touch A.ID logo.png notes.txt

# Prints what completing the line gives, one reply a line, sorted.
complete_line() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "_${COMP_WORDS[0]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
  local line=$1 want got
  shift
  want=$(printf '%s\n' "$@" | sort)
  got=$(complete_line "$line")
  if [[ $got != "$want" ]]; then
    echo "'$line': got [${got//$'\n'/ }], want [${want//$'\n'/ }]"
    status=1
  fi
}

# Replies are what bash puts in place of the text after the word's last = or : (it splits
# words there); a leading @ stays with the word. Folders get their slash from bash.
expect "pchost --adap" --adapter
expect "pchost --adapter " mono cga ega vga
expect "pchost --adapter=e" ega
expect "pchost --boot " A: B: C: D: E:
expect "pchost --drive C:=si" site sitf
expect "pchost --drive C:=site/" site/sub
expect "pchost --drive " A:= B:= C:= D:= E:=
expect "pchost --keys @l" @logo.png
expect "pchost --keys {Ent"
expect "pchost --programs si" site sitf
expect "pchost --printer " LPT1:= LPT2:= LPT3:=
expect "pchost --printer LPT2:=si" site/ sitf/
expect "pchost --printer LPT2:=p" pdf:
expect "pchost --printer-" --printer-idle
expect "pchost --pro" --prompt --programs
expect "pchost --dump n" notes.txt
expect "pchost pa" passwd
expect "pchost passwd --r" --role --remove
expect "pchost passwd --role " person admin
expect "pchost passwd --role admin n" notes.txt
expect "pchost " attach list passwd serve session-server
expect "pchost serve --us" --users --user-header
expect "pchost serve --users n" notes.txt
expect "pchost serve --machines" --machines --machines-per-person
expect "pchost serve --listen 0 --drive C:=si" site sitf
expect "pchost --idle-off " 0 30m 1h 8h 1d
expect "pchost --session " 
expect "pchost attach --" --new --record --help
expect "pchost attach --new --dri" --drive
expect "pchost attach --new site --adapter " mono cga ega vga
expect "pchost attach --record n" notes.txt
expect "idtool " new show set check --help --version
expect "idtool s" set show
expect "idtool show " A.ID site sitf
expect "idtool show --" --json
expect "idtool new X.ID --menu-flag " 0 1
expect "idtool new X.ID --f" --force
expect "idtool check s" site sitf
expect "idtool check --" --strict
expect "pictool " make show decode encode --help --version
expect "pictool make --adapter " mono cga ega
expect "pictool make l" logo.png
expect "pictool make s" site sitf
expect "pictool make --d" --dither
expect "pictool decode --" --size

# Every option a program's --help lists is offered.
for program in pchost idtool pictool; do
  offered=$(
    if [[ $program == pchost ]]; then
      complete_line "pchost --"
      for c in attach serve; do complete_line "pchost $c --"; done
    else
      for c in $(complete_line "$program "); do complete_line "$program $c --"; done
      complete_line "$program "
    fi | sort -u)
  help=$("$bin/$program" --help) || { echo "$program --help failed"; status=1; }
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -qx -- "$option" <<<"$offered" || { echo "$program: $option not offered"; status=1; }
  done
done
exit $status
