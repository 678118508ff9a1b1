# bash completion for pxab: commands, their options and profile names. The lists come from
# pxab itself (its help texts and its profiles), so they follow the installed version.

_pxab_commands() {
  pxab --help 2>/dev/null | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p'
}

_pxab_options() {
  pxab "$1" --help 2>/dev/null | grep -o -- '--[a-z][a-z0-9-]*' | sort -u
}

_pxab_formats() {
  pxab "$1" --help 2>/dev/null | grep -o -- '--format [a-z|]*' | head -n 1 | cut -d ' ' -f 2 | tr '|' ' '
}

_pxab_profiles() {
  pxab profile list --format tsv 2>/dev/null | tail -n +2 | cut -f 1
}

_pxab() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} command=${COMP_WORDS[1]}
  local IFS=$'\n'
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "$(_pxab_commands)"$'\nhelp\n--help\n--version' -- "$cur"))
    return
  fi
  # "--offline=yes" reaches us as three words: "--offline", "=" and "yes".
  if [[ $cur == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    cur=
  elif [[ $prev == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  case $prev in
    --profile)
      COMPREPLY=($(compgen -W "$(_pxab_profiles)" -- "$cur"))
      return
      ;;
    --format)
      COMPREPLY=($(IFS=' ' compgen -W "$(_pxab_formats "$command")" -- "$cur"))
      return
      ;;
    --offline)
      COMPREPLY=($(compgen -W $'ask\nyes\nno' -- "$cur"))
      return
      ;;
    --password-file | --mapping | --cache)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --max-age)
      COMPREPLY=($(compgen -W $'10m\n1h\n1d' -- "$cur"))
      return
      ;;
  esac
  if [[ $cur != -* ]]; then
    case $command in
      help)
        ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "$(_pxab_commands)" -- "$cur"))
        return
        ;;
      profile)
        if ((COMP_CWORD == 2)); then
          COMPREPLY=($(compgen -W $'create\nconfigure\nshow\nlist\ndelete' -- "$cur"))
        elif ((COMP_CWORD == 3)) && [[ ${COMP_WORDS[2]} == @(configure|show|delete) ]]; then
          COMPREPLY=($(compgen -W "$(_pxab_profiles)" -- "$cur"))
        fi
        return
        ;;
      cache)
        if ((COMP_CWORD == 2)); then
          COMPREPLY=($(compgen -W $'dump\nwrite' -- "$cur"))
        else
          COMPREPLY=($(compgen -f -- "$cur"))
        fi
        return
        ;;
      directory)
        ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W $'fetch\nusers\nfind' -- "$cur"))
        return
        ;;
    esac
    return
  fi
  COMPREPLY=($(compgen -W "$(_pxab_options "$command")" -- "$cur"))
}
complete -F _pxab pxab
