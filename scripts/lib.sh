# Shared by the scripts: where the trees are and how they are configured and built.
# shellcheck shell=bash
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc)}

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir=$1
  shift
  if [[ ! -f $ROOT/$dir/build.ninja ]]; then
    cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "$@"
  fi
  cmake --build "$ROOT/$dir" -j "$JOBS"
}

build_main() {
  configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

build_sanitized() {
  configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DQELO_SANITIZE=ON
}

# The repository's files, NUL-separated, with the build trees and git's own folder left out; a
# file deleted but not yet committed is no longer one of them.
repository_files() {
  if git -C "$ROOT" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    local file
    git -C "$ROOT" ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
      if [[ -e $ROOT/$file ]]; then printf '%s\0' "$file"; fi
    done
  else
    (cd "$ROOT" && find . \( -name .git -o -name 'build*' \) -prune -o -type f -printf '%P\0')
  fi
}

# Every C++ file of the application, its tests, benchmarks and fuzz targets matches
# .clang-format; a file that does not is named with the change it needs.
check_format() {
  (cd "$ROOT" && repository_files | grep -zE '^(src|tests|bench|fuzz)/.*\.(cpp|h)$' |
    xargs -0 -r clang-format --dry-run -Werror) || return 1
}

# Every shell script of the repository passes shellcheck, its sources followed. The scripts the
# application sends to a controller (src/core/scripts) run under `sh`, so they are POSIX sh and
# have no first line of their own; the place of the installer in a script that wraps it is a
# line of a here-document's text, which is only data to the shell.
check_shell_scripts() {
  local scripts=() file
  while IFS= read -r -d '' file; do
    case $file in
      src/core/scripts/* | fuzz/corpus/*) continue ;;
      *.sh) scripts+=("$file") ;;
      *) head -n1 "$ROOT/$file" | grep -qE '^#!(/usr/bin/env |/bin/|/usr/bin/)(ba)?sh( |$)' && scripts+=("$file") ;;
    esac
  done < <(repository_files)
  (cd "$ROOT" && shellcheck -x "${scripts[@]}") || return 1
  shellcheck --shell=sh "$ROOT"/src/core/scripts/*.sh
}
