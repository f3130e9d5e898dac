#!/usr/bin/env bash
# Fails when a product folder includes a folder it may not: each layer sees only those below it,
# and the importers and exporters never see each other.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders it may include besides itself
declare -A allowed=(
  [music]=""
  [score]="music"
  [player]="score music"
  [synth]="player score music"
  [platform]="synth player score music"
  [import]="score music"
  [export]="synth player score music"
  [output]="synth player score music"
  [app]="import export output platform synth player score music"
  [web]="import export output synth player score music"
)

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/^[^"]*"([^"/]+)\/.*/\1/' <<<"${rest#*:}")
    [ "$target" = "$folder" ] && continue
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *)
        echo "$file:$line: $folder/ may not include $target/ (it may include: ${allowed[$folder]:-nothing outside itself})"
        status=1
        ;;
    esac
  done < <(grep -rnE '^\s*#\s*include\s+"[^"/]+/' "$folder" --include='*.h' --include='*.cpp' || true)
done
[ $status -eq 0 ] && echo "layers: every include goes downward"
exit $status
