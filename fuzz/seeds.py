#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/corpus/ that follow the fuzz backends'
reading order (fuzz/seam): each seed is a whole answer script for one run,
so that the fuzzer starts from a PC that has hubs and a dock.
Run it again after changing the order in which the backends read."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

OK = b"\x00"            # Input::Error / CmResult: success
NO_MORE_ITEMS = b"\xee"  # Input::Error: 259


def u16(v): return struct.pack("<H", v)
def u32(v): return struct.pack("<I", v)
def u64(v): return struct.pack("<Q", v)


def chunk(data, max_len):
    """Input::Bytes: a one-byte length, or two when max_len needs them."""
    return (u16(len(data)) if max_len > 0xFF else bytes([len(data)])) + data


def utf16(text): return text.encode("utf-16-le")


def string_descriptor(text):
    body = utf16(text)
    return bytes([2 + len(body), 3]) + body


def detail(path, size=120):
    # size query, then the record: the path within size - 5 bytes
    return u16(size) + OK + chunk(path.encode(), size - 5)


def walk_device(path, instance_id, location):
    return (OK + detail(path) + OK + chunk(instance_id.encode(), 400)
            + OK + chunk(utf16(location) + b"\x00\x00\x00\x00", 2048))


def connection_info(bcd_usb, bcd_device, is_hub=1):
    descriptor = bytes([18, 1]) + u16(bcd_usb) + bytes([9, 0, 3, 64]) + u16(0x3C4E) + u16(0x0610) \
        + u16(bcd_device) + bytes([0, 0, 0, 1])
    # from offset 4: descriptor, configuration, speed, DeviceIsHub, address, pipes, status
    return OK + chunk(descriptor + bytes([1, 3, is_hub]) + u16(2) + u32(0) + u32(1), 1020)


def qv_string(text): return OK + chunk(string_descriptor(text), 64)


def port_connector(companion_port=0, link=""):
    body = utf16(link) + b"\x00\x00"
    actual = 16 + len(body)
    first = u32(actual) + u32(1) + u16(0) + u16(companion_port) + b"\x00\x00"
    out = OK + chunk(first, 14)
    if companion_port:
        full = u32(actual) + u32(1) + u16(0) + u16(companion_port) + body
        out += OK + chunk(full, actual - 4) + OK  # the properties, then opening the companion hub
        name = u32(0) + utf16("usb#vid_3c4e&pid_0620#5&3#{f18a0e88-c30c-11d0-8815-00a0c906bed8}") + b"\x00\x00"
        out += OK + chunk(name, 526)
    return out


def bos():
    container = bytes([20, 16, 4, 0]) + bytes(range(16))
    caps = bytes([7, 16, 2, 2, 0, 0, 0]) + bytes([10, 16, 3, 0, 14, 0, 1, 10, 0xFF, 7]) + container
    whole = bytes([5, 15]) + u16(5 + len(caps)) + bytes([3]) + caps
    return OK + chunk(whole[:5], 5) + OK + chunk(whole, len(whole))


def hub_details(bcd_usb, bcd_device, companion_port=0):
    superspeed = bcd_usb >= 0x300
    parent = (OK + OK + OK + chunk(b"USB\\ROOT_HUB30\\4&1", 400)
              + OK + OK + OK + detail("\\\\?\\usb#root_hub30#4&1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", 80) + OK)
    return (parent + connection_info(bcd_usb, bcd_device) + qv_string("QV 3.1 Hub")
            + qv_string("36150A01130005") + qv_string("R110020000")
            + qv_string("QVF1300V04.03.00.0020250612A001") + qv_string("V0000000000000000000")
            + port_connector(companion_port, "USB#VID_3C4E&PID_0620#5&3#{f18a0e88-c30c-11d0-8815-00a0c906bed8}")
            + bos())


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def hub_records():
    one = (b"\x00" + OK
           + walk_device("\\\\?\\usb#vid_3c4e&pid_0610#5&2#{f18a0e88-c30c-11d0-8815-00a0c906bed8}",
                         "USB\\VID_3C4E&PID_0610\\5&2", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)")
           + NO_MORE_ITEMS + hub_details(0x0320, 0x0403))
    write("hub_records_fuzz", "one_superspeed_hub", one)
    pair = (b"\x00" + OK
            + walk_device("\\\\?\\usb#vid_3c4e&pid_0610#5&2#{f18a0e88-c30c-11d0-8815-00a0c906bed8}",
                          "USB\\VID_3C4E&PID_0610\\5&2", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)")
            + walk_device("\\\\?\\usb#vid_3c4e&pid_0620#5&3#{f18a0e88-c30c-11d0-8815-00a0c906bed8}",
                          "USB\\VID_3C4E&PID_0620\\5&3", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(7)")
            + NO_MORE_ITEMS + hub_details(0x0210, 0x0403, companion_port=7) + hub_details(0x0320, 0x0403))
    write("hub_records_fuzz", "companion_pair", pair)
    # A location read that fails for want of room and names no size.
    write("hub_records_fuzz", "location_insufficient_buffer",
          b"\x00" + OK + OK + detail("\\\\?\\usb#vid_3c4e&pid_0610#5&2") + OK
          + chunk(b"USB\\VID_3C4E&PID_0610\\5&2", 400) + b"\xec" + u32(0))


def location():
    for name, text, addresses in [("usb_hops", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)", 0),
                                  ("addresses", "PCIROOT(0)#PCI(1400)#USBROOT(1)", 0x0302),
                                  ("huge_port", "PCIROOT(0)#USBROOT(0)#USB(99999999999999999999)", 0)]:
        chain = OK + chunk(u32(4), 1024) + OK + OK + chunk(utf16("PCIROOT(0)#USBROOT(0)#USB(1)") + b"\0\0", 1024)
        write("location_fuzz", name, u64(addresses) + chunk(utf16(text), 2048) + u32(7) + chain)


def companion():
    # Two halves of one hub on root ports 3 and 7 that inherited their
    # parents' ids, whose parents are each other's companions.
    def record(instance, path, companion_path, flag, superspeed, loc):
        def field(v):
            return bytes([v * 2]) if isinstance(v, int) else b"\x01" + chunk(v.encode(), 300)
        return field(instance) + field(path) + field(companion_path) + bytes([flag, superspeed]) + u64(loc)
    data = bytes([4, 0]) + record(0, 1, 2, 0, 1, 0x0103000000000000) + record(3, 4, 5, 0, 0, 0x0107000000000000) \
        + record(2, "P2", 4, 1, 1, 0x0100000000000000) + record(5, "P5", 1, 1, 0, 0x0100000000000000)
    write("companion_fuzz", "two_halves", data)


def brenmoor():
    dock_path = utf16("\\\\?\\hid#dock#1") + b"\0\0"
    def interface():
        return (OK + b"\x00" + u16(4 + len(dock_path)) + OK + OK + chunk(dock_path, len(dock_path))
                + OK + OK + b"\x00" + u16(0) + OK + b"\x00" + u16(64) + u16(64) + u16(9) + OK)
    data = OK + interface() + NO_MORE_ITEMS + OK + OK + chunk(bytes([1, 1, 35]), 9)
    write("brenmoor_fuzz", "one_dock", data)
    write("brenmoor_fuzz", "two_docks", OK + interface() + interface() + NO_MORE_ITEMS)


def machines():
    with open(os.path.join(HERE, "..", "examples", "machines", "demo.json"), "rb") as f:
        demo = f.read()
    write("machine_fuzz", "demo.json", demo)
    write("machine_fuzz", "faults.json",
          b'{"windows": "7", "threadId": "0x10", "faults": [{"call": "CreateFile", "nth": 2, "times": 1, "error": 5}]}')
    write("machine_fuzz", "hid.json",
          b'{"hid": [{"vid": "0x2E6A", "pid": "0xC302", "interfaces": [{"usagePage": "0x000C", "usage": 1},'
          b' {"path": "\\\\\\\\?\\\\hid#dock#1", "usagePage": "0xFF00", "usage": 1, "featureReportLength": 9,'
          b' "feature": [1, 1, 35], "heldExclusively": true}]}]}')


def pd_answers():
    # HandleBillboardDevice: CreateFile, WinUsb_Initialize, the power policy,
    # the model byte, the status byte, then what the settings choose.
    def read(*answer): return OK + chunk(bytes(answer), 0xFF)
    opened = OK + OK + OK + read(0) + read(3)
    write("pd_answers_fuzz", "skip_set_to_sink", b"\x02" + opened + OK)
    write("pd_answers_fuzz", "adc", b"\x01" + opened + read(0x3B, 0, 0, 0, 9, 0) + OK)
    write("pd_answers_fuzz", "set_to_sink", b"\x00" + opened + OK + read(1) + OK)
    write("pd_answers_fuzz", "reenumerated", b"\x04" + opened + OK + b"\xe7")
    write("pd_answers_fuzz", "code_memory", b"\x00" + opened[:-len(read(3))] + read(0))


def target_firmware():
    write("target_firmware_fuzz", "dev1.ini", b"[Dev1]\r\nFirmwareVersion=0x0658\r\nBillboardToMaskCode=1\r\n")
    write("target_firmware_fuzz", "all_ones.ini", b"; every hub without its own firmware\n[dev1]\nFirmwareVersion=FFFFFFFF\n")


def native_usb():
    """An xHCI controller's two root hubs and a USB 3 hub's two halves, in
    the order the native backend reads sysfs (FuzzOs: an error byte, then the
    answer; a listing is a count and names); and an EHCI controller as
    kernels before 3.16 show it, whose port directories are "portN" and have
    no peer link."""
    missing = b"\xf0"  # FuzzOs: a file that is not there
    def listing(*names): return OK + bytes([len(names)]) + b"".join(chunk(n.encode(), 24) for n in names)
    def text(t): return OK + chunk(t if isinstance(t, bytes) else t.encode(), 96)
    def device(path, bus, devnum, bcd, vid, pid, maxchild, controller="0000:00:14.0"):
        d = bytes([18, 1]) + u16(bcd) + bytes([9, 0, 0, 64]) + u16(vid) + u16(pid) + bytes([3, 4, 0, 0, 0, 1])
        return (text(f"../../../devices/pci0000:00/{controller}/" + path) + text(f"{bus}\n") +
                text(f"{devnum}\n") + OK + chunk(d, 64) + text(f"{maxchild}\n") + text("480\n"))
    def port(name, kind, peer): return text(kind + "\n") + (text(peer) if peer else missing)
    data = listing("1-0:1.0", "1-3", "2-1", "usb1", "usb2")
    data += device("usb1/1-3", 1, 5, 0x0210, 0x3C4E, 0x0610, 1) + listing("1-3-port1")
    data += port("1-3-port1", "hotplug", "../../../../usb2/2-1/2-1:1.0/2-1-port1")
    data += device("usb2/2-1", 2, 2, 0x0320, 0x3C4E, 0x0620, 1) + listing("2-1-port1")
    data += port("2-1-port1", "hotplug", "../../../../usb1/1-3/1-3:1.0/1-3-port1")
    data += device("usb1", 1, 1, 0x0200, 0x1D6B, 2, 4) + listing("usb1-port3")
    data += port("usb1-port3", "hotplug", "../../../usb2/2-0:1.0/usb2-port1")
    data += device("usb2", 2, 1, 0x0310, 0x1D6B, 3, 1) + listing("usb2-port1")
    data += port("usb2-port1", "hardwired", "../../../usb1/1-0:1.0/usb1-port3")
    write("native_usb_fuzz", "xhci_usb3_hub", data)

    data = listing("1-0:1.0", "1-2", "usb1")
    data += device("usb1/1-2", 1, 2, 0x0200, 0x3C4E, 0x0610, 2, "0000:00:1d.0") + listing("port1", "port2")
    data += port("port1", "hardwired", None) + port("port2", "hotplug", None)
    data += device("usb1", 1, 1, 0x0200, 0x1D6B, 2, 2, "0000:00:1d.0") + listing("port1", "port2", "usb1-port2")
    data += port("port1", "hotplug", None) + port("usb1-port2", "not used", None)
    write("native_usb_fuzz", "ehci_before_3_16", data)


if __name__ == "__main__":
    native_usb()
    pd_answers()
    target_firmware()
    hub_records()
    location()
    companion()
    brenmoor()
    machines()
