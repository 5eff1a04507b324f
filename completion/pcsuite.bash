# bash completion for pchost, idtool and pictool. Installed under each program's name, so
# bash-completion loads it for whichever is completed first.

# Sets cur and prev to the whole words being typed, as the shell user sees them: bash splits
# words at = and : too, which would cut --drive C:=DIR and --adapter=ega apart.
_pcsuite_words() {
  local line=${COMP_LINE:0:COMP_POINT}
  cur=${line##*[[:space:]]}
  local rest=${line%"$cur"}
  rest=${rest%"${rest##*[![:space:]]}"}
  prev=${rest##*[[:space:]]}
  if [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    cur=${cur#*=}
    _pcsuite_lead=$prev=
  else
    _pcsuite_lead=
  fi
}

# COMPREPLY from the candidates for the whole word, cut to the part bash replaces (after the
# word's last word-break character; an @ or $ that begins the word stays with it, as readline
# keeps them).
_pcsuite_reply() {
  local word=$_pcsuite_lead$cur keep=0 j c
  for ((j = 0; j < ${#word}; j++)); do
    c=${word:j:1}
    [[ $j == 0 && ($c == @ || $c == '$') ]] && continue
    [[ $COMP_WORDBREAKS == *"$c"* ]] && keep=$((j + 1))
  done
  COMPREPLY=()
  for c in "$@"; do
    c=$_pcsuite_lead$c
    COMPREPLY+=("${c:keep}")
  done
}

_pcsuite_words_of() {  # candidates among the words given
  local found
  mapfile -t found < <(compgen -W "$1" -- "$cur")
  _pcsuite_reply "${found[@]}"
}

_pcsuite_files() {  # -f files, -d folders; -X pattern as compgen takes it
  local found
  compopt -o filenames 2>/dev/null
  mapfile -t found < <(compgen "$@" -- "$cur")
  _pcsuite_reply "${found[@]}"
}

# The names of the user's sessions, as pchost list gives them (its first column).
_pchost_sessions() {
  local names
  names=$(pchost list 2>/dev/null | tail -n +2 | cut -d ' ' -f 1)
  _pcsuite_words_of "$names"
}

_pchost() {
  local cur prev _pcsuite_lead
  _pcsuite_words
  if [[ ${COMP_WORDS[1]} == passwd ]] && ((COMP_CWORD > 1)); then
    case $prev in
      --role) _pcsuite_words_of "person admin"; return ;;
    esac
    if [[ $cur == -* ]]; then
      _pcsuite_words_of "--role --no-password --remove --help"
    else
      _pcsuite_files -f
    fi
    return
  fi
  if [[ ${COMP_WORDS[1]} == attach ]] && ((COMP_CWORD > 1)); then
    # After --new and its name the words are a session's options, completed as pchost's.
    local i new=0
    for ((i = 2; i < COMP_CWORD; i++)); do
      [[ ${COMP_WORDS[i]} == --new ]] && new=$i
    done
    if ((new == 0)) || { ((COMP_CWORD == new + 1)) && [[ $cur != -* ]]; }; then
      case $prev in
        --record) _pcsuite_files -f; return ;;
      esac
      if [[ $cur == -* ]]; then _pcsuite_words_of "--new --record --help"; else _pchost_sessions; fi
      return
    fi
  fi
  # The site server's own options; the rest are its machines', as below.
  if [[ ${COMP_WORDS[1]} == serve ]] && ((COMP_CWORD > 1)); then
    case $prev in
      --users) _pcsuite_files -f; return ;;
      --listen | --trusted-proxy | --machines | --machines-per-person | --pages-per-machine) return ;;
      --user-header) _pcsuite_words_of "X-Remote-User X-Forwarded-User"; return ;;
    esac
    if [[ $cur == -* ]]; then
      _pcsuite_words_of "--users --listen --trusted-proxy --user-header --machines
        --machines-per-person --pages-per-machine --idle-off --adapter --diskettes
        --drive --boot --caps-lock --num-lock --scroll-lock --date --prompt --allow-host
        --printer --printer-idle --programs --help"
      return
    fi
  fi
  if [[ ${COMP_WORDS[1]} == list || ${COMP_WORDS[1]} == session-server ]] && ((COMP_CWORD > 1)); then
    [[ $cur == -* ]] && _pcsuite_words_of "--help"
    return
  fi
  case $prev in
    --adapter) _pcsuite_words_of "mono cga ega vga"; return ;;
    --diskettes) _pcsuite_words_of "1 2 3 4"; return ;;
    --boot) _pcsuite_words_of "A: B: C: D: E:"; return ;;
    --drive)
      if [[ $cur == ?:=* ]]; then
        local drive=${cur:0:3} d out=() found
        cur=${cur:3}
        mapfile -t found < <(compgen -d -- "$cur")
        for d in "${found[@]}"; do out+=("$drive$d"); done
        cur=$drive$cur
        compopt -o filenames 2>/dev/null
        _pcsuite_reply "${out[@]}"
      else
        _pcsuite_words_of "A:= B:= C:= D:= E:="
        compopt -o nospace 2>/dev/null
      fi
      return ;;
    --printer)
      if [[ $cur == LPT[123]:=* ]]; then
        # A folder (it ends in /), or the start of the other targets and the formats.
        local port=${cur:0:6} d out=() found
        cur=${cur:6}
        mapfile -t found < <(compgen -d -- "$cur")
        for d in "${found[@]}"; do out+=("$port$d/"); done
        mapfile -t found < <(compgen -W "cups: text: pdf: raw:" -- "$cur")
        for d in "${found[@]}"; do out+=("$port$d"); done
        cur=$port$cur
        _pcsuite_reply "${out[@]}"
      else
        _pcsuite_words_of "LPT1:= LPT2:= LPT3:="
      fi
      compopt -o nospace 2>/dev/null
      return ;;
    --programs) _pcsuite_files -d; return ;;
    --dump | --record | --record-keys | --screenshot) _pcsuite_files -f; return ;;
    --keys)
      if [[ $cur == @* ]]; then
        local f out=() found
        mapfile -t found < <(compgen -f -- "${cur:1}")
        for f in "${found[@]}"; do out+=("@$f"); done
        _pcsuite_reply "${out[@]}"
      fi
      return ;;
    --idle-off) _pcsuite_words_of "0 30m 1h 8h 1d"; return ;;
    --date | --web | --web-connections | --web-pages | --printer-idle | --session) return ;;
  esac
  if [[ $cur == -* ]]; then
    _pcsuite_words_of "--adapter --diskettes --drive --boot --caps-lock --num-lock
      --scroll-lock --date --prompt --headless --keys --dump --screenshot --record
      --record-keys --web --web-connections --web-pages --allow-host --printer --printer-idle
      --demo --programs --session --detached --idle-off --help --version"
  elif ((COMP_CWORD == 1)); then
    _pcsuite_words_of "attach list passwd serve session-server"
  fi
}

# Folders as well, to walk down to a file of the kind asked for.
_pcsuite_add_folders() {
  local d keep=("${COMPREPLY[@]}")
  _pcsuite_files -d
  for d in "${keep[@]}"; do COMPREPLY+=("$d"); done
}

# For a program of sub-commands: at the first word offers them and succeeds; later sets
# command to the one given.
_pcsuite_first() {
  _pcsuite_words
  command=${COMP_WORDS[1]}
  ((COMP_CWORD == 1)) || return 1
  _pcsuite_words_of "$1 --help --version"
}

# The options given when the word begins with -, else what the rest of the arguments offer.
_pcsuite_options_or() {
  local options=$1
  shift
  if [[ $cur == -* ]]; then _pcsuite_words_of "$options"; else "$@"; fi
}

_pcsuite_id_files() {
  _pcsuite_files -f -X '!*.[Ii][Dd]'
  _pcsuite_add_folders
}

_pcsuite_png_files() {
  _pcsuite_files -f -X '!*.[Pp][Nn][Gg]'
  _pcsuite_add_folders
}

_idtool() {
  local cur prev _pcsuite_lead command
  _pcsuite_first "new show set check" && return
  case $prev in
    --batch-launch | --menu-flag) _pcsuite_words_of "0 1"; return ;;
    --validity) _pcsuite_words_of "1"; return ;;
    --number | --disk-label | --menu-text | --subdirectory | --program) return ;;
  esac
  local fields="--number --disk-label --menu-text --subdirectory --program --batch-launch
    --menu-flag --validity"
  case $command in
    new) _pcsuite_options_or "$fields --force" _pcsuite_id_files ;;
    set) _pcsuite_options_or "$fields" _pcsuite_id_files ;;
    show) _pcsuite_options_or "--json" _pcsuite_id_files ;;
    check) _pcsuite_options_or "--strict" _pcsuite_files -d ;;
  esac
}

_pictool() {
  local cur prev _pcsuite_lead command
  _pcsuite_first "make show decode encode" && return
  case $prev in
    --adapter) _pcsuite_words_of "mono cga ega"; return ;;
    --mode) _pcsuite_words_of "1 2"; return ;;
    --palette) _pcsuite_words_of "0 1"; return ;;
    --background) _pcsuite_words_of "$(echo {0..15})"; return ;;
    --size) return ;;
  esac
  local picture="--adapter --mode --palette --background --reverse"
  case $command in
    make) _pcsuite_options_or "$picture --dither" _pcsuite_png_files ;;
    show) _pcsuite_options_or "$picture" _pcsuite_files -f ;;
    decode) _pcsuite_options_or "--size" _pcsuite_files -f ;;
    encode) _pcsuite_files -f ;;
  esac
}

complete -F _pchost pchost
complete -F _idtool idtool
complete -F _pictool pictool
