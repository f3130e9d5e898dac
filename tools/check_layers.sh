#!/usr/bin/env bash
# Fails when a product folder includes a folder it may not: each layer sees only those below it.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders it may include besides itself
declare -A allowed=(
  [score]=""
  [player]="score"
  [synth]="player score"
  [platform]="synth player score"
  [formats]="synth player score"
  [app]="formats platform synth player score"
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
