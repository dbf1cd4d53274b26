# Shared by the scripts: repository root and the installation of what the builds need.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEDEBUG="${WINEDEBUG:--all}"
# The tests' own Wine prefix: what they set there (per-program Windows
# versions) stays out of the user's.
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix}"

QVL_PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev nlohmann-json3-dev
              g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 zip unzip
              umockdev libumockdev-dev pkg-config
              dpkg-dev fakeroot lintian man-db groff-base python3-jsonschema)
# The kernel layer's VM (tests/kernel): QEMU without its desktop parts,
# busybox for the initramfs, debootstrap for the Debian system, ssh to log
# in, ansible-core for the fleet collection run against it; installed
# without recommended packages.
QVL_VM_PACKAGES=(qemu-system-x86 busybox-static debootstrap openssh-client e2fsprogs ansible-core)
# The fleet collection's tests (tests/fleet): Ansible with its collections
# (ansible.windows), its linters, pytest for ansible-test units, Chromium to
# look at the report; installed
# without recommended packages too. The fleet's sshd is not installed (it
# would start a service): ensure_sshd unpacks it.
QVL_FLEET_PACKAGES=(ansible ansible-lint yamllint pylint pycodestyle chromium python3-pytest python3-pytest-xdist
                    python3-pytest-forked)

ensure_packages() {
  local missing=() vm=()
  for p in "${QVL_PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  for p in "${QVL_VM_PACKAGES[@]}" "${QVL_FLEET_PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || vm+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ] || [ ${#vm[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]} ${vm[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    [ ${#missing[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
    [ ${#vm[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${vm[@]}"
  fi
}

# ensure_kernel: prints the folder of the kernel the kernel layer boots,
# Debian's current one (the package linux-image-amd64 depends on), fetched
# with apt-get download and unpacked into build/kernel/<package>/root once.
ensure_kernel() {
  local sudo="" pkg dir
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  current() {
    apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*-amd64\)$/\1/p' | head -n 1
  }
  pkg=$(current)
  if [ -z "$pkg" ]; then
    $sudo apt-get update -q >&2
    pkg=$(current)
  fi
  if [ -z "$pkg" ]; then
    echo "ensure_kernel: apt knows no linux-image-amd64" >&2
    return 1
  fi
  dir="$ROOT/build/kernel/$pkg"
  if [ ! -f "$dir/unpacked" ]; then
    # One kernel at a time: an older one is not booted again.
    rm -rf "$ROOT/build/kernel"
    mkdir -p "$dir"
    (cd "$dir" && apt-get download -q "$pkg" >&2) || return 1
    dpkg-deb -x "$dir"/*.deb "$dir/root" && rm -f "$dir"/*.deb && touch "$dir/unpacked" || return 1
  fi
  echo "$dir/root"
}

# ensure_sshd: prints the sshd the loopback fleet's hosts run: Debian's
# openssh-server, with its sftp-server and the library it needs that a
# system without it lacks (libwrap0), fetched with apt-get download and
# unpacked into build/sshd/<version>/root once, never installed.
ensure_sshd() {
  local sudo="" version dir
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  version=$(apt-cache policy openssh-server 2>/dev/null | sed -n 's/^ *Candidate: //p')
  if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    $sudo apt-get update -q >&2
    version=$(apt-cache policy openssh-server 2>/dev/null | sed -n 's/^ *Candidate: //p')
  fi
  dir="$ROOT/build/sshd/${version//:/_}"
  if [ ! -f "$dir/unpacked" ]; then
    rm -rf "$ROOT/build/sshd"
    mkdir -p "$dir"
    (cd "$dir" && apt-get download -q openssh-server openssh-sftp-server libwrap0 >&2) || return 1
    for deb in "$dir"/*.deb; do dpkg-deb -x "$deb" "$dir/root" || return 1; done
    rm -f "$dir"/*.deb && touch "$dir/unpacked"
  fi
  echo "$dir/root"
}

# ensure_debian_image: prints the disk image the kernel layer boots (raw
# ext4): the Debian system of tests/kernel/make_debian_root.sh with the
# modules of ensure_kernel's kernel. The system is made once per version of
# that script (its package list) into build/debian/<hash>/root, the image
# once per kernel beside it; the VM boots it with -snapshot and never
# changes it.
ensure_debian_image() {
  local kernel_root maker hash dir version image
  kernel_root=$(ensure_kernel) || return 1
  maker="$ROOT/tests/kernel/make_debian_root.sh"
  hash=$(sha256sum "$maker" | cut -c1-16)
  dir="$ROOT/build/debian/$hash"
  if [ ! -f "$dir/made" ]; then
    # One system at a time: one made by another package list is not booted again.
    rm -rf "$ROOT/build/debian"
    mkdir -p "$dir"
    echo "Making the Debian system of the kernel layer (debootstrap) in $dir" >&2
    "$maker" "$dir/root" >"$dir/debootstrap.log" 2>&1 || {
      tail -n 20 "$dir/debootstrap.log" >&2
      return 1
    }
    touch "$dir/made"
  fi
  version=$(basename "$(echo "$kernel_root"/lib/modules/*)")
  image="$dir/$version.img"
  if [ ! -f "$image" ]; then
    rm -rf "$dir"/root/lib/modules/* "$dir"/*.img
    mkdir -p "$dir/root/lib/modules"
    cp -a "$kernel_root/lib/modules/$version" "$dir/root/lib/modules/"
    # The system's own depmod (kmod), as its kernel package's postinst runs it.
    chroot "$dir/root" depmod "$version" &&
      mke2fs -q -t ext4 -L qv-pc -d "$dir/root" "$image.new" 2G >/dev/null && mv "$image.new" "$image" || return 1
  fi
  echo "$image"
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
