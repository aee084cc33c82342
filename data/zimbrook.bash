# bash completion for zimbrook                              -*- shell-script -*-

_zimbrook() {
  # shellcheck disable=SC2034  # words and cword: set for bash-completion's helpers
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    --display)
      mapfile -t COMPREPLY < <(compgen -W 'none window terminal' -- "$cur")
      return
      ;;
    --terminal-graphics)
      mapfile -t COMPREPLY < <(compgen -W 'auto cells sixel kitty' -- "$cur")
      return
      ;;
    --look)
      mapfile -t COMPREPLY < <(compgen -W 'sharp monitor' -- "$cur")
      return
      ;;
    --transcript | --wav | --gif)
      _filedir
      return
      ;;
    --video)
      _filedir '@(mp4|webm|mkv)'
      return
      ;;
    --snapshots | --screenshot-dir)
      _filedir -d
      return
      ;;
    --scale)
      mapfile -t COMPREPLY < <(compgen -W '1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16' -- "$cur")
      return
      ;;
    --time-scale | --snapshot-every)
      # A number: nothing to offer.
      return
      ;;
  esac
  $split && return

  # The program takes no other arguments: only options are offered.
  mapfile -t COMPREPLY < <(compgen -W '--display= --time-scale= --transcript= --snapshots=
    --snapshot-every= --wav= --gif= --video= --scale= --fullscreen --screenshot-dir= --look= --mute
    --sound --terminal-graphics= --help --version' -- "$cur")
  [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
} && complete -F _zimbrook zimbrook
