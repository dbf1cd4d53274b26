#!/usr/bin/env bash
# Makes the kernel layer's initramfs: busybox (static), the kernel modules the
# layer loads with those they depend on (from modules.dep), the native
# programs, usbip_device, the machines, the udev rule sample and vm_init.sh
# as /init.
# Usage: make_initramfs.sh KERNEL_ROOT PROGRAM_DIR OUT
#   KERNEL_ROOT  the unpacked kernel package (lib/modules/VERSION/...)
#   PROGRAM_DIR  the linux-static output: native/{halvane,brenmoor,qvsnapshot}, usbip_device
#   OUT          the gzipped cpio archive to write
# A module the kernel does not have is left out; the VM says so (SKIP).
set -euo pipefail
kernel_root="$1" programs="$2" out="$3"
here="$(cd "$(dirname "$0")" && pwd)"
source_root="$(cd "$here/../.." && pwd)"
busybox=/bin/busybox

modules_dir=$(echo "$kernel_root"/lib/modules/*)
version=${modules_dir##*/}
[ -f "$modules_dir/modules.dep" ] || "$busybox" depmod -b "$kernel_root" "$version"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage"/{bin,etc,proc,sys,dev,tmp,qv/machines} "$stage/lib/modules/$version"
cp "$busybox" "$stage/bin/busybox"
cp "$here/vm_init.sh" "$stage/init"
chmod 755 "$stage/init"

# The modules and what they need, as modules.dep lists them (paths relative
# to the modules folder).
wanted=(vhci-hcd usbhid hid-generic usbmon)
declare -A take=()
for m in "${wanted[@]}"; do
  line=$(grep -E "(^|/)$m\.ko[^:]*:" "$modules_dir/modules.dep" || true)
  [ -n "$line" ] || continue
  for f in ${line/:/}; do take[$f]=1; done
done
for f in "${!take[@]}"; do
  mkdir -p "$stage/lib/modules/$version/$(dirname "$f")"
  cp "$modules_dir/$f" "$stage/lib/modules/$version/$f"
done
cp "$modules_dir/modules.builtin" "$modules_dir/modules.order" "$stage/lib/modules/$version/" 2>/dev/null || true
"$busybox" depmod -b "$stage" "$version"

cp "$programs/native/halvane" "$programs/native/brenmoor" "$programs/native/qvsnapshot" "$programs/native/qvinventory" \
  "$programs/usbip_device" \
  "$stage/qv/"
cp "$here"/machines/*.json "$stage/qv/machines/"
cp "$source_root/packaging/linux/70-qv-hubs.rules" "$stage/qv/"
# The users of the permission checks: 1000 joins plugdev where the rule's
# GROUP is, 1001 does not.
printf 'root:x:0:0::/:/bin/sh\nuser:x:1000:1000::/tmp:/bin/sh\nother:x:1001:1001::/tmp:/bin/sh\n' >"$stage/etc/passwd"
printf 'root:x:0:\nplugdev:x:46:user\nuser:x:1000:\nother:x:1001:\n' >"$stage/etc/group"

# Everyone may read and run what is there (the checks run as other users too).
chmod -R go+rX "$stage"
(cd "$stage" && find . | "$busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$out"
