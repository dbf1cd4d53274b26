#!/usr/bin/env bash
# The fleet collection (ansible/ansible_collections/qvl/fleet) on a fleet of
# real SSH hosts on this machine: an sshd per host on its own port of
# 127.0.0.1 (fleet_lib.sh), each host with its own generated USB tree
# (make_fleet.py; most run the native qvinventory on the tree's umockdev
# testbed, every fifth the simulation variant on its machine file), hosts
# that are slow, hang, lack the program, may not open the hubs, print
# something else, cannot write the --output file or do not let the
# controller in, a port nothing listens on, and two Windows hosts whose
# ansible.windows modules are stand-ins (windows/): win_command answers
# with what QvInventory.exe printed under wine64, win_file and win_copy act
# on folders of this machine as the hosts' drives.
#
#   - the inventory playbook: fleet.csv, compliance.csv and summary.json
#     must be the tables make_fleet.py wrote from the machines; a second run
#     changes nothing; --check gives the same report; --limit reports those
#     hosts only; the fail option fails the hosts that are not compliant; a
#     report that cannot be written fails the play;
#   - the deploy role on the Windows hosts from the zip: --check, a run, the
#     same again;
#   - report.html in headless Chromium: its screenshot (out/fleet/report.png,
#     beside the report files of the first run) and its rows and the chart's
#     bars, counted in what Chromium rendered, against the fleet table;
#   - the collection's own checks: ansible-test sanity (what runs offline)
#     and units, Debian's pycodestyle, pylint, yamllint and ansible-lint,
#     ansible-doc, --syntax-check of each playbook.
#
# Prints "ok"/"FAIL" lines and a total line; exits 1 on any FAIL.
#   tests/fleet/run_fleet_tests.sh [HOSTS]     HOSTS generated hosts, 100 by default
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/common.sh"
source "$here/fleet_lib.sh"
hosts=${1:-100}

ensure_packages >&2
build_preset linux-asan machine_testbed inventory inventory_native >&2 || exit 1
build_preset win64 inventory >&2 || exit 1
# The zip, the tarball and the package, which the deploy role puts on hosts.
"$ROOT/scripts/package" >&2 || exit 1

work="$(mktemp -d)"
chmod 755 "$work"  # nobody, who runs the host without access, reaches its testbed
home=$(getent passwd "$(id -u)" | cut -d: -f6)
made_ansible_home=0
[ -e "$home/.ansible" ] || made_ansible_home=1
cleanup() {
  fleet_stop "$work/fleet"
  TMPDIR="$work" timeout 60 /usr/lib/wine/wineserver -w >/dev/null 2>&1
  rm -rf "$work"
  # Ansible makes ~/.ansible/tmp in the login's home for what it runs on
  # the controller, whatever HOME says: one this test made, it removes.
  [ "$made_ansible_home" -eq 1 ] && rm -rf "${home:?}/.ansible"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

passed=0 failed=0
result() {  # result ok|FAIL TEXT
  echo "$1 $2"
  case $1 in
    ok) passed=$((passed + 1)) ;;
    FAIL) failed=$((failed + 1)) ;;
  esac
}
same_value() {  # same_value WHAT ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then result ok "$1"; else result FAIL "$1: \"$2\", not \"$3\""; fi
}

f="$work/fleet"
if ! fleet_make "$f" "$hosts" >"$work/make.log" 2>&1; then
  result FAIL "the fleet's hosts could not be made:"
  sed 's/^/  | /' "$work/make.log"
  exit 1
fi

# The Windows hosts: QvInventory.exe on Wine's PC (no hub or dock of the
# maker), and with an --output file in a folder that does not exist.
win_output='C:\gone\inventory.json'
record() {  # record ARGS...: QvInventory.exe's run under wine64 as the JSON of one run
  local out="$work/wine.out" err="$work/wine.err" rc=0
  # Wine's server keeps its folder in TMPDIR: this test's, removed at the end.
  (cd "$work" && TMPDIR="$work" timeout 120 /usr/lib/wine/wine64 "$ROOT/out/win64/QvInventory.exe" "$@" >"$out" 2>"$err") || rc=$?
  /usr/bin/python3 -c 'import json, sys; print(json.dumps({"rc": int(sys.argv[1]), "stdout": open(sys.argv[2], encoding="utf-8", newline="").read(), "stderr": open(sys.argv[3], encoding="utf-8", newline="").read()}))' \
    "$rc" "$out" "$err"
}
# win-wine has QvInventory.exe where the roles put it by default, win-nowrite
# in a folder of its own (qvl_fleet_win_dir and qvl_fleet_win_command).
win_exe='C:\Program Files\QvInventory\QvInventory.exe' win_dir2='D:\QvInventory'
/usr/bin/python3 -c 'import json, sys; print(json.dumps({sys.argv[1]: json.loads(sys.argv[4]), sys.argv[2] + "\\QvInventory.exe\0--output\0" + sys.argv[3]: json.loads(sys.argv[5])}))' \
  "$win_exe" "$win_dir2" "$win_output" "$(record)" "$(record --output "$win_output")" >"$f/recorded.json"
# The stand-ins for ansible.windows' modules (windows/), ahead of the real
# collection on the collections path, which give the real modules' options.
stand_in="$f/stand-in/ansible_collections/ansible/windows/plugins"
mkdir -p "$stand_in/modules" "$stand_in/module_utils" "$f/windows-drives"
cp "$here"/windows/win_*.py "$stand_in/modules/"
cp "$here/windows/real_options.py" "$stand_in/module_utils/"
# Ansible's INI inventory splits a line as a shell would and reads each
# value as a Python literal where it is one: the list keeps its backslashes.
cat >>"$f/hosts.ini" <<'INI'

[windows]
win-wine
win-nowrite qvl_fleet_output='C:\gone\inventory.json' qvl_fleet_win_dir='D:\QvInventory' qvl_fleet_win_command='["D:\\QvInventory\\QvInventory.exe"]'

[windows:vars]
ansible_connection=local
ansible_python_interpreter=/usr/bin/python3
qvl_fleet_windows=true
INI
echo "ansible_remote_tmp=$f/tmp/windows" >>"$f/hosts.ini"
# What Windows' program says (in Wine's words for error 3).
{
  tail -n +2 "$f/want-fleet.csv"
  echo "win-nowrite,failed,,,,,,\"exit status 3: Cannot write $win_output (error 3: Path not found), an earlier file of that name is left as it was: the folder does not exist\""
  echo "win-wine,ok,,,,,,"
} | sort >"$f/want-rows"
{ head -n 1 "$f/want-fleet.csv"; cat "$f/want-rows"; } >"$f/want-fleet.csv.new" && mv "$f/want-fleet.csv.new" "$f/want-fleet.csv"
export QVL_FLEET_COLLECTIONS="$f/stand-in" QVL_FLEET_RECORDED="$f/recorded.json" QVL_FLEET_WIN_ROOT="$f/windows-drives"
export QVL_FLEET_REAL_WINDOWS=/usr/lib/python3/dist-packages/ansible_collections/ansible/windows/plugins/modules

if ! fleet_start "$f" 2>"$work/start.log"; then
  result FAIL "the fleet's sshds did not start:"
  sed 's/^/  | /' "$work/start.log"
  exit 1
fi
all_hosts=$(($(wc -l <"$f/sshd-hosts") + 3))
result ok "$(wc -l <"$f/sshd-hosts") sshds listen on 127.0.0.1, $all_hosts hosts in the inventory"

playbook() {  # playbook NAME ARGS...: the inventory playbook with the policy, its output in $f/NAME.log
  fleet_ansible "$f" ansible-playbook -i "$f/hosts.ini" qvl.fleet.inventory -e @"$f/policy.yml" "${@:2}" \
    >"$f/$1.log" 2>&1
}
recap() {  # recap NAME: "HOST changed=N failed=N" of each host whose changed or failed is not 0
  sed -n 's/^\([a-z0-9-]*\) *: ok=[0-9]* *changed=\([0-9]*\) *unreachable=[0-9]* *failed=\([0-9]*\).*/\1 changed=\2 failed=\3/p' \
    "$f/$1.log" | grep -v 'changed=0 failed=0' | tr '\n' ' '
}
# The report's table in a stable order (each host's devices as the program
# lists them are sorted), the instance part of the paths the native program
# forms for HID collections as make_fleet.py writes it.
rows_of() {  # rows_of FILE
  head -n 1 "$1"
  tail -n +2 "$1" | sed 's/\(hid#vid_[0-9a-f]*&pid_[0-9a-f]*&col[0-9]*#1&\)[0-9a-f]\{8\}&/\1*\&/' | sort
}

start=$SECONDS
playbook first -e qvl_fleet_report_dir="$f/report"
status=$?
first_time=$((SECONDS - start))
same_value "ansible: the play on $all_hosts hosts ends with 0, no host failed (it took ${first_time}s)" \
  "$status $(recap first | grep -o 'failed=[1-9]' | head -1)" "0 "
rows_of "$f/report/fleet.csv" >"$f/got-fleet.csv"
same_file_as "ansible: fleet.csv is every host's hubs and docks from its machine, and each failing host's reason" \
  "$f/got-fleet.csv" "$f/want-fleet.csv"
rows_of "$f/report/compliance.csv" >"$f/got-compliance.csv"
same_file_as "ansible: compliance.csv holds each device the policy names against its minimum" \
  "$f/got-compliance.csv" "$f/want-compliance.csv"
# The counts, as the expected table gives them: its hosts by status, its hubs and docks.
same_value "ansible: summary.json counts the hosts by status, the hubs and the docks" \
  "$(/usr/bin/python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); print(json.dumps({k: s[k] for k in ("hosts", "status", "hubs", "docks")}, sort_keys=True))' "$f/report/summary.json")" \
  "$(/usr/bin/python3 -c '
import collections, csv, json, sys
rows = list(csv.DictReader(open(sys.argv[1])))
status = dict(collections.Counter({r["host"]: r["status"] for r in rows}.values()))
kinds = collections.Counter(r["kind"] for r in rows)
print(json.dumps({"hosts": len({r["host"] for r in rows}), "status": status, "hubs": kinds["hub"], "docks": kinds["dock"]}, sort_keys=True))' \
    "$f/want-fleet.csv")"

playbook again -e qvl_fleet_report_dir="$f/report"
same_value "ansible: a second run changes nothing" "$? $(recap again)" "0 "
playbook check --check -e qvl_fleet_report_dir="$f/check"
same_value "ansible: --check gives the same report" "$(cd "$f/check" && md5sum -- * | md5sum)" \
  "$(cd "$f/report" && md5sum -- * | md5sum)"
# Without qvl_fleet_report_dir, the report is fleet-report in the folder
# ansible-playbook was started in.
mkdir -p "$f/started-here"
(cd "$f/started-here" && playbook limit --limit 'pc-00*,pc-down,win-wine')
same_value "ansible: --limit reports those hosts only, by default into ./fleet-report" \
  "$(tail -n +2 "$f/started-here/fleet-report/fleet.csv" | cut -d, -f1 | uniq | tr '\n' ' ')" \
  "pc-001 pc-002 pc-003 pc-004 pc-005 pc-006 pc-007 pc-008 pc-009 pc-down win-wine "
# The option for compliance dashboards fails each host that is not
# compliant (a device below its minimum, or not asked), and so the play.
playbook strict -e qvl_fleet_report_dir="$f/strict" -e qvl_fleet_fail_noncompliant=true
status=$?
want_failed=$({
  awk -F, '$7 == "no" {print $1}' "$f/want-compliance.csv"
  awk -F, 'NR > 1 && $2 != "ok" {print $1}' "$f/want-fleet.csv"
} | sort -u | tr '\n' ' ')
same_value "ansible: qvl_fleet_fail_noncompliant fails the hosts that are not compliant, and the play" \
  "$status $(sed -n 's/^\([a-z0-9-]*\) *: ok=.* failed=[1-9].*/\1/p' "$f/strict.log" | tr '\n' ' ')" "2 $want_failed"

# A host on which the inventory role cannot finish (a variable of its that
# cannot be templated) fails, and is a failed row of the report.
printf '[fleet]\npc-002 qvl_fleet_windows="{{ no_such_variable }}"\n' >"$f/broken.ini"
playbook broken --limit pc-001,pc-002 -i "$f/broken.ini" -e qvl_fleet_report_dir="$f/broken"
same_value "ansible: a host the inventory role cannot finish on fails, and is a failed row" \
  "$? $(cut -d, -f1,2,8 "$f/broken/fleet.csv" | sort -u | tr '\n' ' ')" \
  "2 host,status,reason pc-001,ok, pc-002,failed,the inventory role did not finish on this host "
# A report folder that cannot be made fails the play, naming the file.
playbook unwritable --limit pc-001 -e qvl_fleet_report_dir="$f/hosts.ini/report"
same_value "ansible: a report that cannot be written fails the play and says which file" \
  "$? $(grep -o 'hosts.ini/report/[a-z.]* could not be written: [^"]*Not a directory' "$f/unwritable.log" | head -1)" \
  "2 hosts.ini/report/compliance.csv could not be written: [Errno 20] Not a directory"

# The deploy role on the Windows hosts: QvInventory.exe out of the zip,
# into C:\Program Files\QvInventory. --check first (it would make the
# folder, and changes nothing), a run, the same again, --check again.
zip="$ROOT/out/Halvane-1.0.1.0-win64.zip"
deploy() {  # deploy NAME ARGS...
  fleet_ansible "$f" ansible-playbook -i "$f/hosts.ini" qvl.fleet.deploy --limit windows -e qvl_fleet_zip="$zip" \
    "${@:2}" >"$f/$1.log" 2>&1
}
placed() {  # what the hosts' drives hold, and whether each copy is the zip's
  local exe
  (cd "$f/windows-drives" && find . -type f | sort | tr '\n' ' ')
  for exe in "$f"/windows-drives/C/"Program Files"/QvInventory/QvInventory.exe "$f"/windows-drives/D/QvInventory/QvInventory.exe; do
    [ -f "$exe" ] && unzip -p "$zip" Halvane-1.0.1.0-win64/QvInventory.exe | cmp -s - "$exe" && echo -n "same "
  done
}
deploy win-check --check
same_value "ansible deploy --check on Windows hosts: each would get the folder, nothing is copied" \
  "$? $(recap win-check)$(placed)" "0 win-nowrite changed=1 failed=0 win-wine changed=1 failed=0 "
deploy win-deploy
same_value "ansible deploy copies the zip's QvInventory.exe to each Windows host" "$? $(recap win-deploy)$(placed)" \
  "0 win-nowrite changed=2 failed=0 win-wine changed=2 failed=0 ./C/Program Files/QvInventory/QvInventory.exe ./D/QvInventory/QvInventory.exe same same "
deploy win-again
same_value "ansible deploy again changes nothing on the Windows hosts" "$? $(recap win-again)" "0 "
deploy win-check-again --check
same_value "ansible deploy --check then changes nothing on the Windows hosts" "$? $(recap win-check-again)" "0 "

# report.html as a browser shows it: Chromium, headless, renders the page
# of the first run; its screenshot is kept, the table's rows are counted in
# the DOM it rendered and the chart's bars in the screenshot, against the
# fleet table: a row per fleet.csv line, a bar per model and version.
# The report is kept beside it, in out/fleet/, to be looked at.
shot="$ROOT/out/fleet/report.png"
rm -rf "$ROOT/out/fleet" && mkdir -p "$ROOT/out/fleet" && cp "$f"/report/* "$ROOT/out/fleet/"
chromium_at() {  # chromium_at ARGS...: headless Chromium on report.html
  # Its profile and caches (HOME/.config, HOME/.cache) in the test's folder too.
  HOME="$f/home" timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$work/chromium" \
    "$@" "file://$f/report/report.html" 2>>"$work/chromium.log"
}
chromium_at --window-size=1280,1400 --screenshot="$shot" >/dev/null
chromium_at --dump-dom >"$work/dom.html"
want_bars=$(awk -F, 'NR > 1 && $3 != "" {print $5, ($7 == "" ? "unknown" : $7)}' "$f/want-fleet.csv" | sort -u | wc -l)
same_value "Chromium: report.html has a row per fleet.csv line and a bar per model and version (out/fleet/report.png)" \
  "$(/usr/bin/python3 "$here/look_at_report.py" "$shot" "$work/dom.html" 2>&1)" \
  "rows $(($(wc -l <"$f/want-fleet.csv") - 1)) bars $want_bars"
same_value "report.html loads nothing from elsewhere: no src, href, url() or @import" \
  "$(grep -ciE 'src=|href=|url\(|@import' "$f/report/report.html")" "0"

# The collection's own checks, on a copy outside this tree (ansible-test
# writes tests/output into the collection): the sanity tests that run
# offline, the units, Debian's linters for the sanity tests that would
# install theirs from the network, ansible-doc of the module, and
# --syntax-check of each playbook.
c="$work/check/ansible_collections/qvl/fleet"
mkdir -p "$(dirname "$c")" && cp -r "$ROOT/ansible/ansible_collections/qvl/fleet" "$c"
checked() {  # checked WHAT COMMAND...: ok when COMMAND ends with 0, else its output
  local out rc=0
  out=$(cd "$c" && fleet_ansible "$f" "${@:2}" 2>&1) || rc=$?
  if [ "$rc" -eq 0 ]; then
    result ok "$1"
  else
    result FAIL "$1 (exit status $rc):"
    echo "$out" | tail -n 30 | sed 's/^/  | /'
  fi
}
checked "ansible-test sanity, the tests that run offline" ansible-test sanity --python 3.11 \
  --skip-test ansible-doc --skip-test import --skip-test pep8 --skip-test pylint --skip-test runtime-metadata \
  --skip-test validate-modules --skip-test yamllint
checked "ansible-test units" ansible-test units --python 3.11
checked "pycodestyle, as ansible-test's pep8 sets it" pycodestyle --max-line-length 160 --ignore E402,W503,W504,E741 plugins tests
checked "pylint" env PYTHONPATH="$work/check" pylint --disable=C,R --score=n plugins tests
checked "yamllint" yamllint --strict -d '{extends: default, rules: {line-length: {max: 160}, document-start: disable}}' .
checked "ansible-lint" env NO_COLOR=1 ansible-lint --offline --nocolor
checked "ansible-doc shows the module's documentation" ansible-doc -t module qvl.fleet.fleet_report
for book in inventory deploy; do
  checked "ansible-playbook --syntax-check qvl.fleet.$book" ansible-playbook -i "$f/hosts.ini" --syntax-check "qvl.fleet.$book"
done

# The hosts are stopped by their pids: nothing of them may be left.
fleet_stop "$f"
same_value "the fleet's sshds, their sessions and Ansible's ssh connections are gone" \
  "$(pgrep -af -- "$work" | grep -v pgrep | head -3)" ""

echo "fleet: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
