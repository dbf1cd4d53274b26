#!/usr/bin/env bash
# Makes the kernel layer's initramfs: busybox (static) and the modules that
# reach the root file system (virtio's PCI and block drivers, ext4, with what
# they depend on in modules.dep). Its /init loads them, mounts /dev/vda and
# hands over to the Debian system's /sbin/init (systemd).
# Usage: make_initramfs.sh KERNEL_ROOT OUT
#   KERNEL_ROOT  the unpacked kernel package (lib/modules/VERSION/...)
#   OUT          the gzipped cpio archive to write
set -euo pipefail
kernel_root="$1" out="$2"
busybox=/bin/busybox

modules_dir=$(echo "$kernel_root"/lib/modules/*)
version=${modules_dir##*/}
[ -f "$modules_dir/modules.dep" ] || "$busybox" depmod -b "$kernel_root" "$version"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage"/{bin,proc,sys,dev,root} "$stage/lib/modules/$version"
cp "$busybox" "$stage/bin/busybox"

# The modules and what they need, as modules.dep lists them (paths relative
# to the modules folder); busybox' modprobe loads them in order.
declare -A take=()
for m in virtio_pci virtio_blk crc32c_generic ext4; do
  line=$(grep -E "(^|/)$m\.ko[^:]*:" "$modules_dir/modules.dep")
  for f in ${line/:/}; do take[$f]=1; done
done
for f in "${!take[@]}"; do
  mkdir -p "$stage/lib/modules/$version/$(dirname "$f")"
  cp "$modules_dir/$f" "$stage/lib/modules/$version/$f"
done
"$busybox" depmod -b "$stage" "$version"

cat >"$stage/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev
for m in virtio_pci virtio_blk crc32c_generic ext4; do modprobe \$m; done
for _ in \$(seq 100); do [ -b /dev/vda ] && break; usleep 100000; done
mount -t ext4 -o rw /dev/vda /root || { echo "initramfs: /dev/vda cannot be mounted"; poweroff -f; }
umount /proc /sys
mount --move /dev /root/dev
exec switch_root /root /sbin/init
EOF
chmod 755 "$stage/init"
(cd "$stage" && find . | "$busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$out"
