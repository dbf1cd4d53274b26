# The loopback fleet: an sshd per host on its own port of 127.0.0.1, each
# host with its own USB tree (make_fleet.py), reached by Ansible as root
# with a key of its own. Sourced by run_fleet_tests.sh and the benchmark.
#
#   fleet_make DIR HOSTS   the hosts' files, their keys and known_hosts, the
#                          collection built and installed from its tarball;
#                          the programs of the preset QVL_FLEET_PRESET
#                          (linux-asan)
#   fleet_start DIR        starts the sshds; fails unless each one listens
#   fleet_disconnect DIR   ends the ssh connections Ansible keeps open
#   fleet_stop DIR         fleet_disconnect, then each sshd and what it
#                          started, by their pids
#   fleet_ansible DIR CMD  runs an Ansible command with the fleet's settings
#   fleet_collection DIR   builds the collection and installs it from its
#                          tarball into DIR/collections
#   same_file_as WHAT FILE WANT   a result line: FILE is WANT, or the lines
#                          that differ (with result from the sourcing script)
#
# The sshds run in a mount namespace of their own, where /etc/passwd has
# the user sshd runs its unprivileged part as and /run has the folder it
# needs: nothing on this machine is changed for them.

fleet_ansible() {
  local f=$1
  shift
  env HOME="$f/home" PYTHONDONTWRITEBYTECODE=1 ANSIBLE_LOCAL_TEMP="$f/tmp" ANSIBLE_SSH_CONTROL_PATH_DIR="$f/cp" \
    ANSIBLE_COLLECTIONS_PATH="${QVL_FLEET_COLLECTIONS:+$QVL_FLEET_COLLECTIONS:}$f/collections" \
    ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_FORKS="${QVL_FLEET_FORKS:-25}" \
    ANSIBLE_PRIVATE_KEY_FILE="$f/key" ANSIBLE_HOST_KEY_CHECKING=True ANSIBLE_TIMEOUT=20 \
    ANSIBLE_SSH_ARGS="-C -o ControlMaster=auto -o ControlPersist=60s -o IdentitiesOnly=yes -o UserKnownHostsFile=$f/known_hosts" \
    "$@"
}

fleet_make() {
  local f=$1 hosts=$2 sshd name out="$ROOT/out/${QVL_FLEET_PRESET:-linux-asan}"
  sshd=$(ensure_sshd)/usr/sbin/sshd || return 1
  mkdir -p "$f/home" "$f/tmp" "$f/cp"
  chmod 755 "$f"
  /usr/bin/python3 "$ROOT/tests/fleet/make_fleet.py" --out "$f" --hosts "$hosts" --sshd "$sshd" \
    --testbed "$out/machine_testbed" --native "$out/native/qvinventory" --sim "$out/qvinventory" || return 1
  echo "$sshd" >"$f/sshd"
  ssh-keygen -q -t ed25519 -N '' -C fleet-controller -f "$f/key" && cp "$f/key.pub" "$f/authorized_keys" || return 1
  : >"$f/known_hosts"
  while read -r name; do
    ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$f/hosts/$name/host_key" || return 1
    printf '[127.0.0.1]:%s %s\n' "$(sed -n 's/^Port //p' "$f/hosts/$name/sshd_config")" \
      "$(cut -d' ' -f1,2 "$f/hosts/$name/host_key.pub")" >>"$f/known_hosts"
  done <"$f/sshd-hosts"
  { cat /etc/passwd; echo "sshd:x:65533:65534:sshd privilege separation:/run/sshd:/usr/sbin/nologin"; } >"$f/passwd"
  fleet_collection "$f"
}

# The collection as it is given out: built, then installed from its tarball.
fleet_collection() {
  local f=$1
  fleet_ansible "$f" ansible-galaxy collection build --output-path "$f/dist" "$ROOT/ansible/ansible_collections/qvl/fleet" &&
    fleet_ansible "$f" ansible-galaxy collection install -p "$f/collections" "$f"/dist/qvl-fleet-*.tar.gz
}

same_file_as() {
  if cmp -s "$2" "$3"; then
    result ok "$1"
  else
    result FAIL "$1 (-want +got):"
    diff -U0 "$3" "$2" | grep '^[-+][^-+]' | head -40 | sed 's/^/  | /'
  fi
}

fleet_start() {
  local f=$1 sshd lib name waited=0
  sshd=$(cat "$f/sshd")
  lib="$(dirname "$(dirname "$(dirname "$sshd")")")/usr/lib/x86_64-linux-gnu"
  # shellcheck disable=SC2016  # expanded by the namespace's shell
  unshare --mount --propagation private /bin/sh -c '
    f=$1 sshd=$2 lib=$3
    mount --bind "$f/passwd" /etc/passwd && mount -t tmpfs -o mode=755 tmpfs /run && mkdir -m 755 /run/sshd || exit 1
    while read -r name; do
      LD_LIBRARY_PATH=$lib "$sshd" -f "$f/hosts/$name/sshd_config" || exit 1
    done <"$f/sshd-hosts"' sh "$f" "$sshd" "$lib" || return 1
  # Each sshd writes its pid once it listens.
  while read -r name; do
    while [ ! -s "$f/hosts/$name/sshd.pid" ]; do
      [ "$waited" -lt 200 ] || { echo "fleet: the sshd of $name did not start" >&2; return 1; }
      sleep 0.05
      waited=$((waited + 1))
    done
  done <"$f/sshd-hosts"
}

fleet_disconnect() {
  local socket
  for socket in "$1"/cp/*; do
    [ -S "$socket" ] && ssh -o ControlPath="$socket" -O exit qvl-fleet >/dev/null 2>&1
  done
  return 0
}

fleet_stop() {
  local f=$1 name pid pids=()
  fleet_disconnect "$f"
  [ -f "$f/sshd-hosts" ] || return 0
  descendants() {  # descendants PID: the processes PID started, and theirs
    local child
    for child in $(ps -o pid= --ppid "$1"); do
      echo "$child"
      descendants "$child"
    done
  }
  while read -r name; do
    pid=$(cat "$f/hosts/$name/sshd.pid" 2>/dev/null) || continue
    [ -n "$pid" ] && pids+=("$pid" $(descendants "$pid"))
  done <"$f/sshd-hosts"
  [ ${#pids[@]} -eq 0 ] && return 0
  kill "${pids[@]}" 2>/dev/null
  for _ in $(seq 100); do
    local alive=()
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
    [ ${#alive[@]} -eq 0 ] && return 0
    pids=("${alive[@]}")
    sleep 0.05
  done
  kill -KILL "${pids[@]}" 2>/dev/null
  return 0
}
