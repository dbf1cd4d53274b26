# -*- coding: utf-8 -*-
# The rows, the policy's verdicts and the report files (fleet.py).
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import base64
import csv
import io
import json
import unittest

from ansible_collections.qvl.fleet.plugins.filter import fleet as fleet_filter
from ansible_collections.qvl.fleet.plugins.module_utils import fleet

DOC = {
    "schema": "qv-inventory/1", "complete": True, "problems": [],
    "hubs": [{"key": "/2", "vendorId": "3C4E", "productId": "2000", "product": "QV2000 Card Hub",
              "firmware": {"bcd": "0x0112"}, "line": "Hub-1 = 0x0112"}],
    "docks": [{"location": "1-5", "vendorId": "2E6A", "productId": "C302", "mcu": {"version": "0x0123"},
               "line": "MCU version = 0x0123 "}],
}


class HostRow(unittest.TestCase):
    def test_each_outcome_is_a_row_with_its_reason(self):
        no_access = dict(DOC, complete=False, hubs=[],
                         problems=[{"scope": "access", "message": "no access", "code": 5, "device": None}])
        unreadable = dict(DOC, complete=False, problems=[{"scope": "hub", "message": "hub gone", "code": None,
                                                          "device": "1-2"}])
        cases = [
            ({"rc": 0, "stdout": json.dumps(DOC)}, fleet.OK, None),
            ({"unreachable": True, "msg": "Connection refused"}, fleet.UNREACHABLE, "Connection refused"),
            ({"rc": 2, "msg": "[Errno 2] No such file or directory: b'qvinventory'"}, fleet.MISSING,
             "[Errno 2] No such file or directory: b'qvinventory'"),
            ({}, fleet.MISSING, "the program was not run"),
            ({"rc": 3, "stdout": "", "stderr": "first\nCannot write x\n"}, fleet.FAILED, "exit status 3: Cannot write x"),
            ({"rc": 255, "stdout": "", "stderr": ""}, fleet.FAILED, "exit status 255"),
            ({"rc": 0, "stdout": "Linux\n"}, fleet.NOT_A_DOCUMENT,
             "standard output is not a QvInventory document: Expecting value: line 1 column 1 (char 0)"),
            ({"rc": 0, "stdout": json.dumps({"schema": "other/1"})}, fleet.NOT_A_DOCUMENT,
             "standard output is not a QvInventory document: no \"schema\": \"qv-inventory/1\""),
            ({"rc": 0, "stdout": json.dumps({"schema": "qv-inventory/1"})}, fleet.NOT_A_DOCUMENT,
             "standard output is not a QvInventory document: 'hubs'"),
            ({"rc": 0, "stdout": "[1, 2]"}, fleet.NOT_A_DOCUMENT,
             "standard output is not a QvInventory document: no \"schema\": \"qv-inventory/1\""),
            ({"rc": 0, "stdout": json.dumps(no_access)}, fleet.NO_ACCESS, "no access"),
            ({"rc": 0, "stdout": json.dumps(unreadable)}, fleet.INCOMPLETE, "hub gone"),
            ({"failed": True, "msg": "The ansible.builtin.command action failed to execute in the expected time "
              "frame (5) and was terminated"}, fleet.FAILED,
             "The ansible.builtin.command action failed to execute in the expected time frame (5) and was terminated"),
            ({"rc": 0, "stdout": json.dumps(dict(DOC, hubs={"key": "/1"}))}, fleet.NOT_A_DOCUMENT,
             "standard output is not a QvInventory document: \"hubs\", \"docks\" and \"problems\" must be lists"),
            ({"rc": 0, "stdout": json.dumps(dict(DOC, docks=["1-5"]))}, fleet.NOT_A_DOCUMENT,
             "standard output is not a QvInventory document: a hub, dock or problem is no object"),
            ({"rc": 0, "stdout": "[" * 100000}, fleet.NOT_A_DOCUMENT, None),
            # What a host's module returns is the host's word: odd types are rows too.
            ({"rc": "3", "stdout": "", "stderr": ["x"]}, fleet.FAILED, "exit status 3: [\"x\"]"),
            ({"rc": True, "stdout": json.dumps(DOC)}, fleet.FAILED, "exit status -1"),
            ({"unreachable": "yes", "rc": 0, "stdout": json.dumps(DOC)}, fleet.UNREACHABLE, "unreachable"),
            ("not a result", fleet.MISSING, "the program was not run"),
        ]
        for result, status, reason in cases:
            with self.subTest(result=str(result)[:80]):
                row = fleet.host_row("pc", result)
                self.assertEqual(row["status"], status)
                if reason is not None:
                    self.assertEqual(row["reason"], reason)

    def test_a_document_written_to_a_file_is_read_from_its_slurp(self):
        content = base64.b64encode(json.dumps(DOC).encode()).decode()
        ran = {"rc": 0, "stdout": ""}
        cases = [
            ({"content": content, "encoding": "base64"}, fleet.OK, None),
            ({"skipped": True}, fleet.NOT_A_DOCUMENT,
             "standard output is not a QvInventory document: Expecting value: line 1 column 1 (char 0)"),
            ({"failed": True, "msg": "file not found: /x"}, fleet.NOT_A_DOCUMENT,
             "the file it wrote could not be read: file not found: /x"),
            ({"content": "not base64!"}, fleet.NOT_A_DOCUMENT, None),
            ({"content": base64.b64encode(b"\xff\xfe").decode()}, fleet.NOT_A_DOCUMENT, None),
        ]
        for document, status, reason in cases:
            with self.subTest(document=document):
                row = fleet.host_row("pc", ran, document)
                self.assertEqual(row["status"], status)
                if reason is not None:
                    self.assertEqual(row["reason"], reason)
                elif status != fleet.OK:
                    self.assertTrue(row["reason"].startswith("the file it wrote is not a QvInventory document: "))

    def test_odd_fields_are_kept_as_text(self):
        doc = dict(DOC, hubs=[{"key": 7, "vendorId": None, "productId": 2000, "firmware": "0x0112"}])
        row = fleet.host_row("pc", {"rc": 0, "stdout": json.dumps(doc)})
        self.assertEqual((row["status"], row["hubs"][0]["key"], row["hubs"][0]["model"], row["hubs"][0]["version"]),
                         (fleet.OK, "7", ":", None))

    def test_devices_carry_model_key_and_version(self):
        row = fleet.host_row("pc", {"rc": 0, "stdout": json.dumps(DOC)})
        self.assertEqual([(d["model"], d["key"], d["version"]) for d in row["hubs"] + row["docks"]],
                         [("3c4e:2000", "/2", "0x0112"), ("2e6a:c302", "1-5", "0x0123")])


class FleetRows(unittest.TestCase):
    def test_a_host_without_its_row_is_a_failed_row(self):
        row = fleet.host_row("a", {"rc": 0, "stdout": json.dumps(DOC)})
        rows = fleet_filter.fleet_rows(["a", "b", "c"], {"a": {"qvl_fleet_row": row}, "b": {}, "c": {"qvl_fleet_row": "x"}})
        self.assertEqual([(r["host"], r["status"], r["reason"]) for r in rows],
                         [("a", fleet.OK, None), ("b", fleet.FAILED, "the inventory role did not finish on this host"),
                          ("c", fleet.FAILED, "the inventory role did not finish on this host")])


class Policy(unittest.TestCase):
    def test_versions_compare_as_numbers_and_unknown_is_below(self):
        rows = [fleet.host_row("a", {"rc": 0, "stdout": json.dumps(DOC)}),
                fleet.host_row("b", {"rc": 0, "stdout": json.dumps(dict(DOC, docks=[dict(DOC["docks"][0], mcu=None)]))}),
                fleet.host_row("c", {"unreachable": True, "msg": "down"})]
        policy = {"hubs": {"3C4E:2000": "0x011A"}, "docks": {"2e6a:c302": "0x0123"}}
        verdicts = [(c["host"], c["kind"], c["compliant"]) for c in fleet.compliance(rows, policy)]
        self.assertEqual(verdicts, [("a", "hub", False), ("a", "dock", True), ("b", "hub", False), ("b", "dock", False)])
        self.assertEqual(fleet.noncompliant_hosts(rows, fleet.compliance(rows, policy)), ["a", "b", "c"])
        self.assertEqual(fleet.noncompliant_hosts(rows[:1], fleet.compliance(rows[:1], {"hubs": {"3c4e:2000": "0x0100"}})),
                         [])


class Report(unittest.TestCase):
    def test_files_agree_with_the_rows(self):
        rows = [fleet.host_row("b", {"unreachable": True, "msg": "down, \"really\""}),
                fleet.host_row("a", {"rc": 0, "stdout": json.dumps(DOC)})]
        files, _ = fleet.report(rows, {"hubs": {"3c4e:2000": "0x0112"}})
        table = list(csv.DictReader(io.StringIO(files["fleet.csv"])))
        self.assertEqual([(r["host"], r["kind"], r["reason"]) for r in table],
                         [("a", "hub", ""), ("a", "dock", ""), ("b", "", "down, \"really\"")])
        self.assertEqual([json.loads(line)["host"] for line in files["fleet.jsonl"].splitlines()], ["a", "b"])
        page = files["report.html"]
        self.assertEqual(page.count("<tr class"), len(table))
        self.assertEqual(page.count("<rect class=\"bar\""), 2)
        self.assertNotIn("<script", page)
        self.assertNotIn("http", page.replace("http://www.w3.org/2000/svg", ""))
        self.assertEqual(json.loads(files["summary.json"])["status"], {"ok": 1, "unreachable": 1})

    def test_text_from_the_hosts_is_escaped_in_the_page(self):
        row = fleet.host_row("<b>", {"rc": 3, "stderr": "<script>alert(1)</script>"})
        page = fleet.report([row], {})[0]["report.html"]
        self.assertNotIn("<script>", page)
        self.assertIn("&lt;script&gt;", page)


if __name__ == "__main__":
    unittest.main()
