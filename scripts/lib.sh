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
