#!/usr/bin/python3
"""Makes the loopback fleet: for each host a machine file with its own USB
tree, the command that runs QvInventory on it, an sshd configuration, and
the tables the report must come to, written from what each machine holds.

  make_fleet.py --out DIR --hosts N --sshd SSHD --testbed MACHINE_TESTBED
                --native NATIVE_QVINVENTORY --sim SIM_QVINVENTORY

DIR gets hosts.ini, policy.yml, want-fleet.csv, want-compliance.csv,
and hosts/NAME/ per host (machine.json, bin/qvinventory,
sshd_config, host_key made by the caller). Every fifth generated host runs
the simulation variant on its machine file, the others the native program
on the machine's umockdev testbed. The trees are random but the same for a
given --seed.
"""
import argparse
import csv
import json
import os
import random
import socket

ROOT_PATH = "PCIROOT(0)#PCI(1400)#USBROOT(0)"
HUB_CLASS = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}"
HID_CLASS = "{4d1e55b2-f16f-11cf-88cb-001111000030}"
# The maker's hubs the trees are made of: model, product string, bcdUSB,
# the firmware string's product part, and the versions the fleet has.
MODELS = [
    ("3c4e:0610", "QV 3.1 Hub", "0x0210", "1300", ["0x0401", "0x0403", "0x0500"]),
    ("3c4e:2000", "QV2000 Card Hub", "0x0210", "2000", ["0x0110", "0x0112"]),
]
DOCK_VERSIONS = ["0x0121", "0x0123"]
# What QvInventory says when it may not open the hubs and no udev rule of the
# package is installed.
NO_ACCESS = ("Hubs of the maker could not be read for want of access: copy 70-qv-hubs.rules from the package into "
             "/etc/udev/rules.d/, run 'udevadm control --reload-rules && udevadm trigger' and plug the hubs in "
             "again, then run qvinventory again")
POLICY = {"hubs": {"3c4e:0610": "0x0403", "3c4e:2000": "0x0112"}, "docks": {"2e6a:c302": "0x0123"}}
# The path Windows gives the dock's vendor collection. The native program
# forms its instance part from the HID device's sysfs directory; the tables
# hold "*" there, as the test's comparison does.
NATIVE_DOCK_KEY = "\\\\?\\hid#vid_2e6a&pid_c302&col02#1&*&0&0001#" + HID_CLASS


def hub_device(rng, instance, parent, port, location, model, version, serial):
    vid_pid, product, bcd_usb, fw, _ = model
    vid, pid = vid_pid.upper().split(":")
    descriptor = {"bcdUSB": bcd_usb, "bcdDevice": version, "iManufacturer": 1, "iProduct": 2}
    strings = {"1": "Quarvel", "2": product, "0x80": "QV 3.1 Hub", "0x81": "36150A0113%04d" % rng.randrange(10000),
               "0x82": "R110020000",
               "0x83": "QVF%sV%s.%s.00.0020250612A001" % (fw, version[2:4], version[4:6]),
               "0x86": "V0000000000000000000"}
    if serial:
        descriptor["iSerialNumber"] = 3
        strings["3"] = serial
    return {
        "instanceId": "USB\\VID_%s&PID_%s\\%s" % (vid, pid, instance),
        "parent": parent, "address": port, "locationPaths": [location],
        "interfaces": [{"class": "hub", "path": "\\\\?\\usb#vid_%s&pid_%s#%s#%s" % (
            vid.lower(), pid.lower(), instance.lower(), HUB_CLASS)}],
        "usb": {"descriptor": descriptor, "strings": strings},
    }


def machine(rng, number):
    """A PC with a USB 2 root hub, up to four of the maker's hubs on it (one
    perhaps behind another, some with a serial), perhaps another maker's hub
    and perhaps a dock; and the devices QvInventory must report."""
    tag = "%08X" % rng.getrandbits(32)
    root = "USB\\ROOT_HUB20\\4&%s&0&0" % tag
    devices = [{
        "instanceId": root, "locationPaths": [ROOT_PATH],
        "interfaces": [{"class": "hub", "path": "\\\\?\\usb#root_hub20#4&%s&0&0#%s" % (tag.lower(), HUB_CLASS)}],
        "hub": {"portCount": 8},
    }]
    want = []
    ports = rng.sample(range(1, 9), rng.randrange(0, 5))
    for n, port in enumerate(sorted(ports)):
        model = rng.choice(MODELS)
        version = rng.choice(model[4])
        serial = "QV%03d%05d" % (number, port) if rng.random() < 0.3 else None
        instance = "5&%s&0&%d" % (tag, port)
        devices.append(hub_device(rng, instance, root, port, "%s#USB(%d)" % (ROOT_PATH, port), model, version,
                                  serial))
        want.append(("hub", serial or "PCIROOT(0)#PCI(1400)/%d" % port, model[0], model[1], version))
        if n == 0 and rng.random() < 0.4:  # one behind it, on its port 2
            inner = rng.choice(MODELS)
            inner_version = rng.choice(inner[4])
            devices.append(hub_device(rng, "6&%s&0&2" % tag, devices[-1]["instanceId"], 2,
                                      "%s#USB(%d)#USB(2)" % (ROOT_PATH, port), inner, inner_version, None))
            want.append(("hub", "PCIROOT(0)#PCI(1400)/%d.2" % port, inner[0], inner[1], inner_version))
    free = [p for p in range(1, 9) if p not in ports]
    if free and rng.random() < 0.3:  # another maker's hub, which is not reported
        port = free[0]
        devices.append({
            "instanceId": "USB\\VID_2109&PID_0817\\5&%s&0&%d" % (tag, port), "parent": root, "address": port,
            "locationPaths": ["%s#USB(%d)" % (ROOT_PATH, port)],
            "interfaces": [{"class": "hub", "path": "\\\\?\\usb#vid_2109&pid_0817#5&%s&0&%d#%s" % (
                tag.lower(), port, HUB_CLASS)}],
            "usb": {"descriptor": {"bcdUSB": "0x0210", "bcdDevice": "0x9013"}},
        })
    pc = {"windows": "10", "devices": devices}
    if rng.random() < 0.4:
        version = rng.choice(DOCK_VERSIONS)
        hid = "8&%s&0" % tag.lower()
        vendor_path = "\\\\?\\hid#vid_2e6a&pid_c302&mi_00&col02#%s&0001#%s" % (hid, HID_CLASS)
        pc["hid"] = [{"vid": "0x2E6A", "pid": "0xC302", "interfaces": [
            {"path": "\\\\?\\hid#vid_2e6a&pid_c302&mi_00&col01#%s&0000#%s" % (hid, HID_CLASS),
             "usagePage": "0x000C", "usage": "0x0001", "inputReportLength": 3},
            {"path": vendor_path, "usagePage": "0xFF00", "usage": "0x0001", "inputReportLength": 64,
             "outputReportLength": 64, "featureReportLength": 9,
             "feature": [1, int(version[2:4], 16), int(version[4:6], 16), 0, 0, 0, 0, 0, 0]}]}]
        want.append(("dock", vendor_path, "2e6a:c302", "dock", version))
    return pc, want


def free_ports(count):
    """Ports on 127.0.0.1 that nothing listens on now, held open together so
    that they differ."""
    held = []
    try:
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            held.append(s)
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def main():
    ap = argparse.ArgumentParser()
    for name in ("out", "sshd", "testbed", "native", "sim"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--hosts", type=int, default=100)
    ap.add_argument("--seed", type=int, default=2027)
    ap.add_argument("--timeout", type=int, default=5, help="the hung host's timeout")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    out = os.path.abspath(a.out)
    os.makedirs(os.path.join(out, "hosts"), exist_ok=True)
    sftp = os.path.join(os.path.dirname(os.path.dirname(a.sshd)), "lib", "openssh", "sftp-server")

    # name -> (how the program runs, host vars, expected rows or a status and reason)
    hosts = []
    for i in range(1, a.hosts + 1):
        pc, want = machine(rng, i)
        hosts.append(("pc-%03d" % i, "sim" if i % 5 == 0 else "native", pc, {}, want))
    demo_like, demo_want = machine(random.Random(1), 0)
    while not demo_want:
        demo_like, demo_want = machine(rng, 0)
    nowrite = os.path.join(out, "hosts", "pc-nowrite", "gone", "inventory.json")
    special = [
        # It answers, but slowly: within the timeout.
        ("pc-slow", "slow", demo_like, {}, demo_want),
        # It does not end: the run is cut off.
        ("pc-hung", "hung", demo_like, {"qvl_fleet_timeout": a.timeout}, ("failed", "The ansible.builtin.command action failed to execute in the "
                                            "expected time frame (%d) and was terminated" % a.timeout)),
        ("pc-missing", "missing", None, {}, ("missing", "[Errno 2] No such file or directory: b'qvinventory'")),
        ("pc-garbage", "garbage", None, {}, ("not-a-document", "standard output is not a QvInventory document: "
                                             "Expecting value: line 1 column 1 (char 0)")),
        # The user may not open the maker's hubs (the testbed's nodes are not
        # writable to it) and runs without root.
        ("pc-noaccess", "noaccess", demo_like, {}, "noaccess"),
        ("pc-output", "native", demo_like, {"qvl_fleet_output": os.path.join(out, "hosts", "pc-output", "tmp",
                                                                             "inventory.json")}, demo_want),
        ("pc-nowrite", "native", demo_like, {"qvl_fleet_output": nowrite},
         ("failed", "exit status 3: Cannot write %s (error 3: The system cannot find the path specified), an earlier "
          "file of that name is left as it was: the folder does not exist" % nowrite)),
        # Its sshd does not know the controller's key.
        ("pc-stranger", "native", demo_like, {"authorized": "none"},
         ("unreachable", "Failed to connect to the host via ssh: root@127.0.0.1: Permission denied (publickey).")),
        # Nothing listens on its port.
        ("pc-down", "down", None, {}, ("unreachable", "Failed to connect to the host via ssh: ssh: connect to host "
                                                      "127.0.0.1 port %(port)d: Connection refused")),
    ]
    hosts += special
    ports = free_ports(len(hosts))
    keys = os.path.join(out, "authorized_keys")
    ini = ["[fleet]"]
    table, checks = [], []
    for (name, run, pc, extra, want), port in zip(hosts, ports):
        d = os.path.join(out, "hosts", name)
        os.makedirs(os.path.join(d, "bin"), exist_ok=True)
        os.makedirs(os.path.join(d, "tmp"), exist_ok=True)
        os.chmod(os.path.join(d, "tmp"), 0o755)
        if pc is not None:
            write(os.path.join(d, "machine.json"), json.dumps(pc, indent=1) + "\n")
        machine_file = os.path.join(d, "machine.json")
        native = 'exec %s %s -- %s "$@"\n' % (a.testbed, machine_file, a.native)
        program = {
            "native": native,
            "sim": 'QVL_MACHINE=%s exec %s "$@"\n' % (machine_file, a.sim),
            "slow": "sleep 2\n" + native,
            "hung": "exec sleep %d\n" % (a.timeout * 3),
            "garbage": "exec uname -s\n",
            "noaccess": None,
            "missing": None,
            "down": None,
        }[run]
        if run == "noaccess":
            # Every USB device node of the testbed is denied: the root hub's and each device's.
            names = ["usb1"] + ["1-" + ".".join(part[4:-1] for part in dev["locationPaths"][0].split("#")[3:])
                                for dev in pc["devices"][1:]]
            program = 'cd %s/tmp\nexec %s %s %s -- /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups %s "$@"\n' % (
                d, a.testbed, " ".join("--deny-write " + n for n in names), machine_file, a.native)
        if program:
            write(os.path.join(d, "bin", "qvinventory"), "#!/bin/sh\nexport TMPDIR=%s/tmp\n%s" % (d, program), 0o755)
        if run != "down":
            write(os.path.join(d, "sshd_config"), "\n".join([
                "Port %d" % port, "ListenAddress 127.0.0.1", "HostKey %s/host_key" % d, "PidFile %s/sshd.pid" % d,
                "AuthorizedKeysFile %s" % (keys if extra.get("authorized") != "none" else "/dev/null"),
                "StrictModes no", "UsePAM no", "PermitRootLogin prohibit-password", "PasswordAuthentication no",
                "KbdInteractiveAuthentication no", "MaxStartups 50", "LogLevel ERROR",
                # Ansible's modules keep their payload in TMPDIR, and leave it
                # there when they are cut off: the host's own folder.
                "SetEnv PATH=%s/bin:/usr/bin:/bin TMPDIR=%s/tmp" % (d, d), "Subsystem sftp %s" % sftp, ""]))
        hostvars = " ".join("%s=%s" % (k, v) for k, v in sorted(extra.items()) if k.startswith("qvl_"))
        ini.append(("%s ansible_port=%d ansible_remote_tmp=%s/tmp/ansible %s" % (name, port, d, hostvars)).rstrip())
        if isinstance(want, tuple):
            status, reason = want
            reason = reason % {"port": port} if "%(port)" in reason else reason
            table.append([name, status, "", "", "", "", "", reason])
        elif want == "noaccess":
            status = "no-access"
            table.append([name, status, "", "", "", "", "", NO_ACCESS])
        else:
            status = "ok"
            for kind, key, model, product, version in want:
                if kind == "dock" and run != "sim":
                    key = NATIVE_DOCK_KEY
                table.append([name, status, kind, key, model, product, version, ""])
                minimum = POLICY[kind + "s"].get(model)
                if minimum:
                    checks.append([name, kind, model, key, version, minimum,
                                   "yes" if int(version, 16) >= int(minimum, 16) else "no"])
            if not want:
                table.append([name, status, "", "", "", "", "", ""])
    ini += ["", "[fleet:vars]", "ansible_host=127.0.0.1", "ansible_user=root",
            "ansible_python_interpreter=/usr/bin/python3", ""]
    write(os.path.join(out, "hosts.ini"), "\n".join(ini))
    write(os.path.join(out, "policy.yml"), "qvl_fleet_policy:\n" + "".join(
        "  %s:\n%s" % (kind, "".join('    "%s": "%s"\n' % kv for kv in sorted(POLICY[kind].items())))
        for kind in ("hubs", "docks")))
    with open(os.path.join(out, "want-fleet.csv"), "w") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["host", "status", "kind", "key", "model", "product", "version", "reason"])
        w.writerows(sorted(table))
    with open(os.path.join(out, "want-compliance.csv"), "w") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["host", "kind", "model", "key", "version", "minimum", "compliant"])
        w.writerows(sorted(checks))
    write(os.path.join(out, "sshd-hosts"), "".join(
        "%s\n" % name for (name, run, _, _, _) in hosts if run != "down"))


if __name__ == "__main__":
    main()
