#!/usr/bin/env bash
# Makes the kernel layer's PC: a Debian 12 root file system from Debian's
# packages (debootstrap), set up as a technician's PC that boots by itself:
#   - systemd, udev, logind and sshd; networking by systemd-networkd (DHCP
#     from QEMU's user network);
#   - users "tech" (in plugdev) and "guest" (not), and root; no passwords:
#     each logs in over ssh with the key the host puts on the kernel's
#     command line (qv.key=BASE64 of an authorized_keys line), which
#     qv-keys.service writes into their authorized_keys at boot;
#   - nothing that runs on a timer or asks the network (apt's timers, man-db).
# The kernel and its modules come later (make_debian_image.sh): this tree
# does not depend on the kernel's version.
# Usage: make_debian_root.sh DIR   (DIR must not exist; written as root)
set -euo pipefail
dir="$1"
mirror="${QVL_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
# What the checks use besides the base system: strace (delays a program's
# system calls), usbutils (lsusb), kmod, python3 and python3-apt (what
# Ansible needs of a host, and of a Debian host for its apt module), sudo.
packages=systemd,systemd-sysv,udev,dbus,libpam-systemd,openssh-server,python3,python3-apt,sudo,strace,usbutils,kmod,iproute2,procps

[ "$(id -u)" -eq 0 ] || { echo "make_debian_root.sh: debootstrap needs root" >&2; exit 1; }
[ ! -e "$dir" ] || { echo "make_debian_root.sh: $dir exists" >&2; exit 1; }
debootstrap --variant=minbase --include="$packages" bookworm "$dir" "$mirror"

cat >"$dir/etc/hostname" <<'EOF'
qv-pc
EOF
printf '127.0.0.1 localhost\n127.0.1.1 qv-pc\n' >"$dir/etc/hosts"
printf '/dev/vda / ext4 rw,errors=remount-ro 0 1\n' >"$dir/etc/fstab"
cat >"$dir/etc/systemd/network/10-qv.network" <<'EOF'
[Match]
Name=en* eth*

[Network]
DHCP=ipv4
EOF
cat >"$dir/etc/ssh/sshd_config.d/qv.conf" <<'EOF'
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UseDNS no
EOF
cat >"$dir/usr/local/sbin/qv-keys" <<'EOF'
#!/bin/sh
# The host's key, from the kernel's command line, for root, tech and guest.
set -e
key=$(tr ' ' '\n' </proc/cmdline | sed -n 's/^qv\.key=//p' | base64 -d)
[ -n "$key" ] || exit 0
for home in /root /home/tech /home/guest; do
  mkdir -p "$home/.ssh"
  printf '%s\n' "$key" >"$home/.ssh/authorized_keys"
  owner=$(stat -c %U:%G "$home")
  chown -R "$owner" "$home/.ssh"
  chmod 700 "$home/.ssh"
  chmod 600 "$home/.ssh/authorized_keys"
done
EOF
chmod 755 "$dir/usr/local/sbin/qv-keys"
cat >"$dir/etc/systemd/system/qv-keys.service" <<'EOF'
[Unit]
Description=The host's ssh key for root, tech and guest
Before=ssh.service

[Service]
Type=oneshot
ExecStart=/usr/local/sbin/qv-keys

[Install]
WantedBy=multi-user.target
EOF

chroot "$dir" /bin/sh -e <<'EOF'
useradd -m -s /bin/bash -G plugdev tech
useradd -m -s /bin/bash guest
passwd -l root >/dev/null
systemctl enable systemd-networkd qv-keys.service >/dev/null 2>&1
systemctl mask apt-daily.timer apt-daily-upgrade.timer man-db.timer e2scrub_all.timer fstrim.timer \
  getty@tty1.service serial-getty@ttyS0.service >/dev/null 2>&1
apt-get clean
EOF
rm -rf "$dir"/var/lib/apt/lists/*
