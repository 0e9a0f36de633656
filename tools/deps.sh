# Sourced by test.sh, run.sh, package.sh and tools/check_package.sh: installs the Debian packages
# the project needs, only those that are missing, so a second run costs one dpkg query.

Z7_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
  qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libudev-dev libssl-dev libgtest-dev libgmock-dev python3
  help2man librsvg2-bin dpkg-dev file desktop-file-utils)

# What tools/check_package.sh --lintian needs besides: the package checker.
Z7_PACKAGE_CHECK_PACKAGES=(lintian)

z7_install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
