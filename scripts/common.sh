# Shared by the scripts: repository root and the installation of what the builds need.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEDEBUG="${WINEDEBUG:--all}"
# The tests' own Wine prefix: what they set there (per-program Windows
# versions) stays out of the user's.
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix}"

QVL_PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev nlohmann-json3-dev
              g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 zip unzip
              umockdev libumockdev-dev pkg-config)

ensure_packages() {
  local missing=()
  for p in "${QVL_PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
  fi
}

# build_preset NAME [TARGET...]: configure (once) and build one preset, or
# only the targets named.
build_preset() {
  local preset="$1"
  shift
  if [ ! -f "$ROOT/build/$preset/build.ninja" ]; then
    cmake --preset "$preset" -S "$ROOT" >/dev/null
  fi
  # Build presets are looked up in the current directory's CMakePresets.json.
  (cd "$ROOT" && cmake --build --preset "$preset" ${1:+--target "$@"})
}
