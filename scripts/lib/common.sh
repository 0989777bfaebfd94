# Shared by the scripts in scripts/: package installation, configure, build.

TQX_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
              libssl-dev openssl)

tqx_say() { printf '%s\n' "$*" >&2; }

# Installs the Debian packages the build needs, and only those that are missing.
tqx_install_packages() {
  local missing=() p
  for p in "${TQX_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]} == 0)) && return 0
  tqx_say "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { tqx_say "Need root (or sudo) to install: ${missing[*]}"; return 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# tqx_configure <build-dir> <cmake args...>: configures once; later runs reuse the cache.
tqx_configure() {
  local dir=$1; shift
  if [[ ! -f "$dir/CMakeCache.txt" || ! -f "$dir/build.ninja" ]]; then
    cmake -S . -B "$dir" -G Ninja -DTQX_WERROR=ON "$@"
  fi
}

tqx_build() {
  cmake --build "$1" -j2
}
