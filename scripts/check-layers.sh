#!/usr/bin/env bash
# Checks that every include points down the floors of the tree, or stays in its own folder:
#   app/  >  report/  >  speedtest/, chart/, mesh/  >  measure/, socket/  >  platform/
# and that the two sides of the component's C interface share nothing but it: socket/loader/ (linked
# into the programs) and socket/component/ (the library they load) include only their own files
# and socket/tern_socket*.h, and nothing outside socket/component/ reaches into it except the
# component's own tests. Prints every include that breaks a rule; fails when there is one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

declare -A floor=([platform]=0 [socket]=1 [measure]=1 [speedtest]=2 [chart]=2 [mesh]=2 [report]=3 [app]=4)

# Whether a file under $1 (a path) may include the header $2 (a path as written in the include).
allowed() {
  local file=$1 header=$2
  local from=${file%%/*} to=${header%%/*}
  case $header in
    socket/component/*)
      [[ $file == socket/component/* || $file == tests/component/* ]]
      return ;;
    socket/loader/*)
      [[ $file != socket/component/* ]] || return 1 ;;
  esac
  if [[ $file == socket/component/* ]]; then
    [[ $header == socket/tern_socket*.h ]]
    return
  fi
  if [[ $file == socket/loader/* && $header == socket/* && $header != socket/tern_socket*.h && $header != socket/loader/* ]]; then
    return 1
  fi
  local fromFloor=${floor[$from]:-} toFloor=${floor[$to]:-}
  # Tests, benchmarks and anything else outside the floors may include what they test.
  [[ -z $fromFloor || -z $toFloor ]] && return 0
  [[ $from == "$to" ]] && return 0
  ((toFloor < fromFloor))
}

broken=0
while IFS= read -r line; do
  file=${line%%:*}
  [[ ${line#*:} =~ \"([^\"]+)\" ]] || continue
  header=${BASH_REMATCH[1]}
  # Includes without a folder are a system's own variant found through the include path.
  [[ $header == */* ]] || continue
  if ! allowed "$file" "$header"; then
    echo "$file includes $header"
    broken=1
  fi
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' \
           --include='*.h' --include='*.c' --include='*.cpp' platform socket measure chart speedtest mesh report app tests bench)

if ((broken)); then
  echo "includes above point up the floors or across the component's C interface"
  exit 1
fi
echo "every include points down the floors"
