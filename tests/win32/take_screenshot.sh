#!/usr/bin/env bash
# Takes docs/screenshot-windows.png: the Windows dialog under wine in a Wine virtual desktop (so
# that Wine draws the caption itself) on a private Xvfb screen, with a loopback test running.
#
#   tests/win32/take_screenshot.sh BUILD-DIR [OUTPUT.png]
#
# BUILD-DIR is a win64 build (run under wine64) or the i686 build in build/win32 (run under 32-bit
# wine, scripts/wine32-run.sh).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
output=${2:-$root/docs/screenshot-windows.png}
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix-screenshot}
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64
[ "$(basename "$build")" = win32 ] && wine=$root/scripts/wine32-run.sh

# Wine has neither the dialog's face "微软雅黑" (Microsoft YaHei) nor CJK glyphs in its caption
# font; a Windows system has both. Stand in Debian's Noto Sans CJK for them, in this prefix only.
$wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v '微软雅黑' /t REG_SZ \
  /d 'Noto Sans CJK SC' /f >/dev/null
$wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v Tahoma /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC' /f >/dev/null
$wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v 'MS Shell Dlg' /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC' /f >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/run.sh" <<INNER
set -euo pipefail
"$wine" explorer /desktop=ZantheShot,640x440 \
  "$build/win32_screenshot_stage.exe" "$build/ZantheSpeedTest.exe" "$work/ready" &
stage=\$!
for _ in \$(seq 1 600); do [ -s "$work/ready" ] && break; sleep 0.1; done
[ -s "$work/ready" ] || { echo "the dialog did not get ready" >&2; kill \$stage; exit 1; }
sleep 0.5
xwd -root -silent > "$work/screen.xwd"
cp "$work/ready" "$work/rect"
rm -f "$work/ready"
wait \$stage
INNER
xvfb-run -a -s "-screen 0 800x600x24" bash "$work/run.sh"
mkdir -p "$(dirname "$output")"
python3 "$here/xwd_to_png.py" "$work/screen.xwd" "$output" $(cat "$work/rect")
echo "wrote $output"
