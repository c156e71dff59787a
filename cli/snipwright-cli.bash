# bash completion for snipwright-cli
_snipwright_cli() {
  local cur prev words cword
  _init_completion || return
  local subs="cut segments probe probe_video probe_keyframes probe_tracks
    probe_frames preview_plan preview_warm_up trim_video export_segments
    cancel_trim write_log get_log_path get_formats get_settings save_settings"
  if [[ $cword -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$subs --help" -- "$cur"))
    return
  fi
  case $prev in
  -o | --list)
    _filedir
    return
    ;;
  --folder)
    _filedir -d
    return
    ;;
  --from | --to | --tracks | --name)
    return
    ;;
  esac
  local opts
  case ${words[1]} in
  cut) opts="-o --from --to --exact --no-audio --tracks --json --help" ;;
  segments) opts="--list --join -o --folder --name --chapters --exact --no-audio --tracks --json --help" ;;
  probe) opts="--json --help" ;;
  export_segments) opts="--segments" ;;
  *) return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
  else
    _filedir
  fi
}
complete -F _snipwright_cli snipwright-cli
