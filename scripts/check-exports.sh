#!/usr/bin/env bash
# Checks that a TernSocket.dll exports every entry point of socket/tern_socket_entry_points.h under
# its plain, undecorated name, and nothing else.
set -euo pipefail
dll=$1
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The names, as the C preprocessor expands the list, on the one line that the marker starts.
want=$(printf '#include "socket/tern_socket_entry_points.h"\n#define NAME(result, name, parameters, arguments) name\nENTRY_POINT_NAMES: TERN_SOCKET_ENTRY_POINTS(NAME)\n' |
  cpp -P -I "$root" - | sed -n 's/^ENTRY_POINT_NAMES://p' | tr -s ' \t' '\n\n' | grep -v '^$' | sort)
objdump=objdump
command -v i686-w64-mingw32-objdump >/dev/null && objdump=i686-w64-mingw32-objdump
# The export name table lists one "[ordinal] name" row per export.
actual=$($objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s*\[ *[0-9]+\]' | awk '{print $NF}' | sort)
count=$(wc -l <<<"$want")
if [ "$actual" != "$want" ]; then
  echo "export table of $dll differs from the $count plain names of the entry-point list:"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
echo "$dll exports the $count entry points undecorated"
