# Installs the Debian packages the build, the tests and the demo need, when
# they are missing. Sourced by scripts/test.sh and scripts/demo.sh.
QARV_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libtbb-dev libtclap-dev
  python3 python3-numpy python3-mrcfile
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-image-formats-plugins
  libgl-dev fonts-dejavu-core
)

qarv_install_packages() {
  local missing=()
  local pkg
  for pkg in "${QARV_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Configures the given folder (Release, warnings as errors, and the extra
# cmake options given).
qarv_configure() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQARV_WERROR=ON "$@"
}

# Configures and builds everything (programs, tools, tests, benchmarks and the
# desktop program) into the given folder with every core.
qarv_build() {
  local dir="$1"; shift
  qarv_configure "$dir" "$@"
  cmake --build "$dir" -j "$(nproc)"
}

# Configures the given folder and builds only the named targets (and what
# they need) with every core.
qarv_build_targets() {
  local dir="$1"; shift
  qarv_configure "$dir"
  cmake --build "$dir" -j "$(nproc)" --target "$@"
}
