#!/usr/bin/env bash
# The Debian package, made by cpack from this build tree and unpacked into a scratch root: the
# program, its menu entry and its icon where a desktop looks for them, the runtime packages it
# depends on, and the unpacked program starting on a display.
#   package_test.sh BUILD_DIR SANITIZED
set -euo pipefail

build=$1
sanitized=$2

if [[ $sanitized == ON || $sanitized == 1 || $sanitized == TRUE ]]; then
  echo "skipped: a sanitizer build is never packaged; the normal build tree checks the package"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

echo "== cpack -G DEB"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack could not make the package" >&2
  exit 1
}
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: expected one .deb, found: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

root=$scratch/root
dpkg -x "$deb" "$root"

echo "== control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == qelo-installer ]] || fail "Package is '$(field Package)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Section) ]] || fail "no Section"
[[ $(field Description) == *"Wiren Board"* ]] || fail "Description does not say what the program is for"
depends=$(field Depends)
echo "Depends: $depends"
# One package name per relation, alternatives and versions dropped.
names=$(tr ',' '\n' <<<"$depends" | sed -e 's/|.*//' -e 's/(.*)//' -e 's/[[:space:]]//g' | sort -u)
for needed in libqt6core6 libqt6gui6 libqt6network6 libqt6qml6 libqt6quick6 libqt6quickcontrols2-6 \
  libssh-4 libqcoro6network0 libqcoro6qml0 libstdc++6 libc6 \
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtquick-controls \
  qml6-module-qtquick-layouts qml6-module-qtquick-templates \
  fonts-material-design-icons-iconfont fonts-dejavu-core; do
  grep -qx -- "$needed" <<<"$names" || fail "Depends lacks $needed"
done
# Every relation holds on this Debian 12 system, where the program is built and runs: so the
# package installs here, and names no package that does not exist.
while IFS= read -r relation; do
  relation=$(sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' <<<"$relation")
  [[ -n $relation ]] || continue
  held=0
  IFS='|' read -ra choices <<<"$relation"
  for choice in "${choices[@]}"; do
    name=$(sed -e 's/(.*)//' -e 's/[[:space:]]//g' <<<"$choice")
    installed=$(dpkg-query -W -f='${Status}|${Version}' "$name" 2>/dev/null || true)
    [[ $installed == "install ok installed|"* ]] || continue
    version=${installed#*|}
    if [[ $choice =~ \(([<>=]+)[[:space:]]*([^\)]+)\) ]]; then
      op=${BASH_REMATCH[1]}
      case $op in '>=') op=ge ;; '<=') op=le ;; '>>') op=gt ;; '<<') op=lt ;; '=') op=eq ;; esac
      dpkg --compare-versions "$version" "$op" "${BASH_REMATCH[2]// /}" || continue
    fi
    held=1
    break
  done
  ((held)) || fail "dependency not met on this system: $relation"
done < <(tr ',' '\n' <<<"$depends")

echo "== files"
binary=$root/usr/bin/qelo-installer
desktop=$root/usr/share/applications/qelo-installer.desktop
icon=$root/usr/share/icons/hicolor/scalable/apps/qelo-installer.svg
expected=$(printf '%s\n' ./usr/bin/qelo-installer ./usr/share/applications/qelo-installer.desktop \
  ./usr/share/icons/hicolor/scalable/apps/qelo-installer.svg | sort)
actual=$(cd "$root" && find . -type f | sort)
[[ $actual == "$expected" ]] || fail "the package holds other files than the program, its entry and its icon:
$actual"
[[ -x $binary ]] || fail "no executable usr/bin/qelo-installer"
if [[ -x $binary ]]; then
  missing=$(ldd "$binary" | grep 'not found' || true)
  [[ -z $missing ]] || fail "libraries not found: $missing"
  if readelf -d "$binary" | grep -qE '\((RPATH|RUNPATH)\)'; then
    fail "the installed program carries a run path: $(readelf -d "$binary" | grep -E 'RPATH|RUNPATH')"
  fi
  foreign=$(ldd "$binary" | awk '/=>/ {print $3}' | grep -vE '^/(usr/)?lib(32|64|x32)?/' || true)
  [[ -z $foreign ]] || fail "libraries from outside the system: $foreign"
fi

echo "== desktop entry"
entry() { sed -n "s/^$1=//p" "$desktop" | head -1; }
if [[ -f $desktop ]]; then
  russian() { LC_ALL=C.UTF-8 grep -qP '\p{Cyrillic}' <<<"$1"; }
  russian "$(entry Name)" || fail "Name is not Russian: '$(entry Name)'"
  russian "$(entry Comment)" || fail "Comment is not Russian: '$(entry Comment)'"
  [[ $(entry Type) == Application ]] || fail "Type is '$(entry Type)'"
  [[ $(entry Terminal) == false ]] || fail "Terminal is '$(entry Terminal)'"
  [[ $(entry Categories) == "System;Network;" ]] || fail "Categories is '$(entry Categories)'"
  exec_program=$(entry Exec | awk '{print $1}')
  [[ -x $root/usr/bin/$exec_program ]] || fail "Exec names '$exec_program', which the package does not install in usr/bin"
  [[ -f $root/usr/share/icons/hicolor/scalable/apps/$(entry Icon).svg ]] || fail "Icon '$(entry Icon)' is not the installed SVG"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the entry"
  else
    echo "note: desktop-file-validate is not installed (package desktop-file-utils); its check is left out"
  fi
else
  fail "no usr/share/applications/qelo-installer.desktop"
fi

echo "== icon"
if [[ -f $icon ]]; then
  python3 - "$icon" <<'PY' || fail "the icon is not a square SVG with a viewBox"
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "{http://www.w3.org/2000/svg}svg", root.tag
box = [float(v) for v in root.get("viewBox", "").replace(",", " ").split()]
assert len(box) == 4 and box[2] > 0 and box[2] == box[3], box
assert len(list(root.iter())) > 2, "nothing is drawn"
PY
else
  fail "no usr/share/icons/hicolor/scalable/apps/qelo-installer.svg"
fi

echo "== the unpacked program starts"
if [[ -x $binary ]]; then
  export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # Still running after a few seconds means the window came up; a program that cannot build it
  # quits at once with a message.
  status=0
  if command -v xvfb-run >/dev/null; then
    env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1280x800x24" timeout 6 "$binary" >"$scratch/run.log" 2>&1 || status=$?
  else
    QT_QPA_PLATFORM=offscreen timeout 6 "$binary" >"$scratch/run.log" 2>&1 || status=$?
  fi
  [[ $status -eq 124 ]] || fail "the program ended by itself (status $status)"
  if grep -E 'qrc:|is not installed|could not be|Cannot|Failed' "$scratch/run.log"; then
    fail "the program complained while starting"
  fi
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
