# The kernel layer's PCs: Debian 12 (ensure_debian_image) on Debian's kernel
# in QEMU, reached over ssh on a loopback port. Sourced by run_vm_tests.sh
# and by the tests that use the PCs as hosts; needs scripts/common.sh.
#
#   vm_boot DIR      boots one PC; DIR (made by the caller, removed by it)
#                    gets its key, known_hosts, ssh_config (Host qv-pc) and
#                    console.log. Sets VM_PORT and VM_PID. Fails if the PC
#                    does not take an ssh login within QVL_VM_BOOT_SECONDS
#                    (default 240).
#   vm_ssh DIR USER COMMAND...   one command as USER (root, tech, guest)
#   vm_copy DIR FILE... DEST     scp to root's DEST
#   vm_stop DIR      ends the ssh connections and the VM, by their pids
#
# The VM: TCG (KVM only where QVL_VM_KVM=1: /dev/kvm opens here, but a guest
# does not boot on it), 2 processors, 1 GiB; the disk is the cached image
# with -snapshot (nothing written reaches it); QEMU's user network with
# restrict=on (no way out) and the guest's port 22 forwarded to 127.0.0.1
# only. The host's key reaches the guest on the kernel's command line.

vm_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

vm_boot() {
  local dir=$1 image kernel_root vmlinuz accel=tcg tries
  image=$(ensure_debian_image) || return 1
  kernel_root=$(ensure_kernel) || return 1
  vmlinuz=$(echo "$kernel_root"/boot/vmlinuz-*)
  [ "${QVL_VM_KVM:-0}" = 1 ] && accel=kvm
  "$ROOT/tests/kernel/make_initramfs.sh" "$kernel_root" "$dir/initrd.gz" || return 1
  rm -f "$dir/key" "$dir/key.pub"
  ssh-keygen -q -t ed25519 -N '' -C qv-host -f "$dir/key" || return 1
  for tries in 1 2 3; do
    VM_PORT=$(vm_free_port)
    qemu-system-x86_64 -nodefaults -display none -no-reboot -m 1024 -smp 2 -accel $accel \
      -kernel "$vmlinuz" -initrd "$dir/initrd.gz" \
      -append "console=ttyS0 panic=-1 quiet qv.key=$(base64 -w0 "$dir/key.pub")" \
      -drive "file=$image,if=virtio,format=raw,snapshot=on" \
      -netdev "user,id=net0,restrict=on,hostfwd=tcp:127.0.0.1:$VM_PORT-:22" -device virtio-net-pci,netdev=net0 \
      -serial "file:$dir/console.log" </dev/null >"$dir/qemu.log" 2>&1 &
    VM_PID=$!
    echo "$VM_PID" >"$dir/qemu.pid"
    sleep 1
    kill -0 "$VM_PID" 2>/dev/null && break
    # Another process took the port between the choice and QEMU's bind.
    grep -q 'host forwarding' "$dir/qemu.log" || break
  done
  printf '[127.0.0.1]:%s %s\n' "$VM_PORT" "$(cut -d' ' -f1,2 "$(dirname "$image")/root/etc/ssh/ssh_host_ed25519_key.pub")" \
    >"$dir/known_hosts"
  cat >"$dir/ssh_config" <<EOF
Host qv-pc
  HostName 127.0.0.1
  Port $VM_PORT
  IdentityFile $dir/key
  IdentitiesOnly yes
  UserKnownHostsFile $dir/known_hosts
  StrictHostKeyChecking yes
  HostKeyAlgorithms ssh-ed25519
  BatchMode yes
  ConnectTimeout 10
  ControlMaster auto
  ControlPath $dir/ssh-%r
  ControlPersist yes
  LogLevel ERROR
EOF
  local start=$SECONDS
  while [ $((SECONDS - start)) -lt "${QVL_VM_BOOT_SECONDS:-240}" ]; do
    kill -0 "$VM_PID" 2>/dev/null || { echo "vm_boot: QEMU ended:" >&2; tail -n 5 "$dir/qemu.log" "$dir/console.log" >&2; return 1; }
    timeout 30 ssh -F "$dir/ssh_config" -o ControlMaster=no root@qv-pc true 2>/dev/null && return 0
    sleep 2
  done
  echo "vm_boot: no ssh login within ${QVL_VM_BOOT_SECONDS:-240} s; the console's last lines:" >&2
  tail -n 20 "$dir/console.log" >&2
  return 1
}

vm_ssh() {
  local dir=$1 user=$2
  shift 2
  timeout "${QVL_VM_SSH_SECONDS:-300}" ssh -F "$dir/ssh_config" "$user@qv-pc" "$@"
}

vm_copy() {
  local dir=$1
  shift
  local dest=${*: -1}
  scp -q -F "$dir/ssh_config" "${@:1:$#-1}" "root@qv-pc:$dest"
}

vm_stop() {
  local dir=$1 sock pid
  for sock in "$dir"/ssh-*; do
    [ -S "$sock" ] || continue
    pid=$(ssh -F "$dir/ssh_config" -o ControlPath="$sock" -O check qv-pc 2>&1 | sed -n 's/.*(pid=\([0-9]*\)).*/\1/p')
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  pid=$(cat "$dir/qemu.pid" 2>/dev/null)
  if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  fi
  rm -f "$dir/qemu.pid"
}
