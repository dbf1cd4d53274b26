# The fleet collection (ansible/ansible_collections/qvl/fleet) against the
# kernel layer's Debian PC, a host with a real kernel and the package
# installed, reached over ssh as a fleet's hosts are: root, tech (who may no
# longer ask the hubs: plugdev is gone by then), a command that is not
# there, one that prints something else, one that cannot write its output,
# and a host that does not answer. Sourced by run_vm_tests.sh, whose
# result, same_value, $vm, $work and $ROOT it uses, with fleet_lib.sh
# (fleet_collection, same_file_as).
#
#   fleet_on_pc    builds and installs the collection; runs the deploy playbook
#                  on root's PC (--check, a run, the same again, --check) and
#                  the inventory playbook (--syntax-check, a run, the same
#                  again, --check, --limit, the fail option); checks what they
#                  changed and the report files
fleet_on_pc() {
  local f="$work/fleet" closed home made=0
  mkdir -p "$f"
  # Ansible makes ~/.ansible/tmp in the login's home for the tasks it runs on
  # the controller, whatever HOME says: one this test made, it removes.
  home=$(getent passwd "$(id -u)" | cut -d: -f6)
  [ -e "$home/.ansible" ] || made=1
  closed=$(vm_free_port)  # nothing listens there
  cat >"$f/hosts.ini" <<INI
[pcs]
pc-root ansible_user=root
pc-tech ansible_user=tech
pc-missing ansible_user=root qvl_fleet_command='["/usr/local/bin/qvinventory"]'
pc-garbage ansible_user=root qvl_fleet_command='["uname", "-s"]'
pc-nowrite ansible_user=root qvl_fleet_command='["qvinventory", "--output", "/proc/qv/inventory.json"]'
pc-gone ansible_host=127.0.0.1 ansible_port=$closed ansible_user=root

[pcs:vars]
ansible_host=qv-pc
ansible_ssh_common_args=-F $vm/ssh_config
ansible_python_interpreter=/usr/bin/python3
INI
  cat >"$f/policy.yml" <<'YML'
qvl_fleet_policy:
  hubs:
    "3c4e:2000": "0x0112"
    "3c4e:0620": "0x0500"
  docks:
    "2e6a:c302": "0x0123"
YML
  ansible_env() {
    env HOME="$f/home" PYTHONDONTWRITEBYTECODE=1 ANSIBLE_LOCAL_TEMP="$f/tmp" ANSIBLE_SSH_CONTROL_PATH_DIR="$f/cp" \
      ANSIBLE_COLLECTIONS_PATH="$f/collections" ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 "$@"
  }
  play() {  # play NAME PLAYBOOK ARGS...: one run on hosts.ini, its output in $f/NAME.log
    local name=$1
    shift
    ansible_env ansible-playbook -i "$f/hosts.ini" "$@" >"$f/$name.log" 2>&1
  }
  playbook() {  # playbook NAME ARGS...: the inventory playbook with the policy
    play "$1" qvl.fleet.inventory -e @"$f/policy.yml" "${@:2}"
  }
  if fleet_collection "$f" >"$f/build.log" 2>&1; then
    result ok "ansible-galaxy builds the collection and installs it from its tarball"
  else
    result FAIL "ansible-galaxy collection build or install:"
    sed 's/^/  | /' "$f/build.log"
    return
  fi
  # What the hubs' machine gives root (the card hub on root port 2, the USB 3
  # hub on port 1 by its SuperSpeed half's ids, the dock on 1-5, each with
  # its bcdDevice or MCU version), what tech may read without plugdev (the
  # dock's place, no version), and each failing host with its reason: the
  # program's own last line, Ansible's and Python's words.
  cat >"$f/want.csv" <<CSV
host,status,kind,key,model,product,version,reason
pc-garbage,not-a-document,,,,,,standard output is not a QvInventory document: Expecting value: line 1 column 1 (char 0)
pc-gone,unreachable,,,,,,Failed to connect to the host via ssh: ssh: connect to host 127.0.0.1 port $closed: Connection refused
pc-missing,missing,,,,,,[Errno 2] No such file or directory: b'/usr/local/bin/qvinventory'
pc-nowrite,failed,,,,,,"exit status 3: Cannot write /proc/qv/inventory.json (error 3: The system cannot find the path specified), an earlier file of that name is left as it was: the folder does not exist"
pc-root,ok,hub,/2,3c4e:2000,QV2000 Card Hub,0x0112,
pc-root,ok,hub,/1,3c4e:0620,QV 3.1 Hub,0x0403,
pc-root,ok,dock,1-5,2e6a:c302,dock,0x0123,
pc-tech,no-access,dock,1-5,2e6a:c302,dock,,"Hubs of the maker could not be read for want of access: create the group plugdev (as root: groupadd --system plugdev, then udevadm trigger), join it (usermod -aG plugdev tech) and log in again: /usr/lib/udev/rules.d/70-qv-hubs.rules gives access to the user at the PC's screen and to that group, then run qvinventory again"
CSV
  cat >"$f/want-compliance.csv" <<'CSV'
host,kind,model,key,version,minimum,compliant
pc-root,hub,3c4e:2000,/2,0x0112,0x0112,yes
pc-root,hub,3c4e:0620,/1,0x0403,0x0500,no
pc-root,dock,2e6a:c302,1-5,0x0123,0x0123,yes
pc-tech,dock,2e6a:c302,1-5,,0x0123,no
CSV
  recap() {  # recap NAME: the play's recap, "HOST changed=N failed=N"
    sed -n 's/^\([a-z-]*\) *: ok=[0-9]* *changed=\([0-9]*\) *unreachable=[0-9]* *failed=\([0-9]*\).*/\1 changed=\2 failed=\3/p' \
      "$f/$1.log" | tr '\n' ' '
  }
  playbook syntax --syntax-check
  same_value "ansible: the playbook passes --syntax-check" "$?" 0
  # The deploy role on root's PC, the package removed first: a run installs
  # it, the same again and --check change nothing. A task that fails is shown.
  deploy() {  # deploy NAME ARGS...
    play "$1" qvl.fleet.deploy --limit pc-root -e qvl_fleet_deb="$ROOT/out/halvane_1.0.1.0-1_amd64.deb" "${@:2}"
    local status=$?
    grep -A2 '^fatal' "$f/$1.log" | cut -c1-600 | sed 's/^/  | ansible: /'
    return $status
  }
  vm_ssh "$vm" root "DEBIAN_FRONTEND=noninteractive apt-get remove -y -q halvane" >/dev/null 2>&1
  deploy deploy-check --check
  same_value "ansible deploy --check on a PC without the package: it would copy it, changes nothing" \
    "$? $(recap deploy-check) $(vm_ssh "$vm" root "dpkg-query -W -f='\${Status}' halvane")" \
    "0 pc-root changed=2 failed=0  deinstall ok config-files"
  deploy deploy
  same_value "ansible deploy installs the package" \
    "$? $(recap deploy) $(vm_ssh "$vm" root "dpkg-query -W -f='\${Status} \${Version}' halvane")" \
    "0 pc-root changed=3 failed=0  install ok installed 1.0.1.0-1"
  deploy deploy-again
  same_value "ansible deploy again changes nothing" "$? $(recap deploy-again)" "0 pc-root changed=0 failed=0 "
  deploy deploy-check-again --check
  same_value "ansible deploy --check then changes nothing" "$? $(recap deploy-check-again)" \
    "0 pc-root changed=0 failed=0 "
  playbook first -e qvl_fleet_report_dir="$f/report"
  same_value "ansible: the play ends with 0, no host failed" "$? $(recap first | grep -o 'failed=[1-9]' | head -1)" "0 "
  same_file_as "ansible: fleet.csv is the PC's hubs and dock and each failing host's reason" "$f/report/fleet.csv" \
    "$f/want.csv"
  same_file_as "ansible: compliance.csv holds each device the policy names against its minimum" \
    "$f/report/compliance.csv" "$f/want-compliance.csv"
  same_value "ansible: summary.json counts the hosts by status and the versions per model" \
    "$(/usr/bin/python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); print(s["hosts"], s["status"], s["versions"], s["compliance"]["noncompliantHosts"])' "$f/report/summary.json")" \
    "6 {'failed': 1, 'missing': 1, 'no-access': 1, 'not-a-document': 1, 'ok': 1, 'unreachable': 1} {'2e6a:c302': {'0x0123': 1, 'unknown': 1}, '3c4e:0620': {'0x0403': 1}, '3c4e:2000': {'0x0112': 1}} ['pc-garbage', 'pc-gone', 'pc-missing', 'pc-nowrite', 'pc-root', 'pc-tech']"
  same_value "ansible: report.html has a row per fleet.csv row and a bar per model and version" \
    "$(grep -c '^<tr class' "$f/report/report.html") $(grep -o '<rect class="bar"' "$f/report/report.html" | wc -l)" \
    "$(($(wc -l <"$f/want.csv") - 1)) 4"
  # The same again changes nothing; --check gives the same report; --limit only those hosts.
  playbook again -e qvl_fleet_report_dir="$f/report"
  same_value "ansible: a second run changes nothing" "$(recap again | grep -o 'changed=[1-9]' | head -1)" ""
  playbook check --check -e qvl_fleet_report_dir="$f/check"
  same_value "ansible: --check gives the same report" "$(cd "$f/check" && md5sum -- * | md5sum)" \
    "$(cd "$f/report" && md5sum -- * | md5sum)"
  playbook limit --limit pc-root,pc-gone -e qvl_fleet_report_dir="$f/limit"
  same_value "ansible: --limit reports those hosts only" "$(cut -d, -f1 "$f/limit/fleet.csv" | uniq | tr '\n' ' ')" \
    "host pc-gone pc-root "
  # The option for compliance dashboards fails the hosts that are not compliant.
  playbook strict -e qvl_fleet_report_dir="$f/strict" -e qvl_fleet_fail_noncompliant=true
  same_value "ansible: qvl_fleet_fail_noncompliant fails each host that is not compliant, and the play" \
    "$? $(recap strict)" \
    "2 pc-garbage changed=0 failed=1 pc-gone changed=0 failed=1 pc-missing changed=0 failed=1 pc-nowrite changed=0 failed=1 pc-root changed=1 failed=1 pc-tech changed=0 failed=1 "
  # The deploy role from the tarball: its programs into /usr/local/bin and
  # its udev rule into /etc/udev/rules.d, put in force (reloaded, triggered);
  # taken away again after, for the steps that follow.
  local tarball="$ROOT/out/Halvane-1.0.1.0-linux-x86_64.tar.gz"
  tarball() {  # tarball NAME ARGS...
    play "$1" qvl.fleet.deploy --limit pc-root -e qvl_fleet_tarball="$tarball" "${@:2}"
    local status=$?
    grep -A2 '^fatal' "$f/$1.log" | cut -c1-600 | sed 's/^/  | ansible: /'
    return $status
  }
  installed() {
    vm_ssh "$vm" root 'ls /usr/local/bin | tr "\n" " "; cmp /opt/qv/70-qv-hubs.rules /etc/udev/rules.d/70-qv-hubs.rules 2>&1 && echo same rule'
  }
  vm_copy "$vm" "$work/Halvane-1.0.1.0-linux-x86_64/70-qv-hubs.rules" /opt/qv/
  tarball tarball-check --check
  same_value "ansible deploy --check from the tarball: it would copy the programs and the rule, changes nothing" \
    "$? $(recap tarball-check) $(installed)" \
    "0 pc-root changed=2 failed=0  cmp: /etc/udev/rules.d/70-qv-hubs.rules: No such file or directory"
  tarball tarball
  same_value "ansible deploy from the tarball installs the programs and the rule, and puts it in force" \
    "$? $(recap tarball) $(installed)" \
    "0 pc-root changed=4 failed=0  brenmoor halvane qvinventory qvsnapshot same rule"
  tarball tarball-again
  same_value "ansible deploy from the tarball again changes nothing" "$? $(recap tarball-again)" "0 pc-root changed=0 failed=0 "
  vm_ssh "$vm" root 'cd /usr/local/bin && rm -f halvane brenmoor qvsnapshot qvinventory && rm -rf /etc/udev/rules.d/70-qv-hubs.rules /opt/qv/70-qv-hubs.rules &&
    udevadm control --reload-rules && udevadm trigger && udevadm settle'
  [ "$made" -eq 1 ] && rm -rf "${home:?}/.ansible"
}
