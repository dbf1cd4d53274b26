# -*- coding: utf-8 -*-
# The fleet's rows: what each host's QvInventory run comes to, the policy's
# verdict on each device, and the report files. Plain Python, no Ansible:
# the filter plugin, the report module and the unit tests share it.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import base64
import csv
import html
import io
import json

SCHEMA = "qv-inventory/1"

# A host's status, as the rows say it.
OK = "ok"
INCOMPLETE = "incomplete"    # the document was written; something could not be read
NO_ACCESS = "no-access"      # the document says this user may not ask the hubs or the dock
UNREACHABLE = "unreachable"  # Ansible could not reach the host
MISSING = "missing"          # the program is not on the host
FAILED = "failed"            # the program ended with another status than 0
NOT_A_DOCUMENT = "not-a-document"  # it ended with 0 but printed something else

FAILING = (UNREACHABLE, MISSING, FAILED, NOT_A_DOCUMENT)

# The columns of fleet.csv and of the page's table.
FLEET_COLUMNS = ("host", "status", "kind", "key", "model", "product", "version", "reason")


def _last_line(text):
    text = text if isinstance(text, str) else _text(text) or ""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def _text(value):
    """A document's string, or None; anything else as its JSON text."""
    if value is None or isinstance(value, str):
        return value
    return json.dumps(value, sort_keys=True)


def _member(obj, *names):
    for name in names:
        obj = obj.get(name) if isinstance(obj, dict) else None
    return obj


def _model(device):
    vid, pid = device.get("vendorId"), device.get("productId")
    return "%s:%s" % ((vid if isinstance(vid, str) else "").lower(), (pid if isinstance(pid, str) else "").lower())


def host_row(host, result, document=None):
    """The row of one host from its registered command result (a dict) and,
    when the program wrote its document into a file, the registered result
    of reading that file back (ansible.builtin.slurp's)."""
    result = result if isinstance(result, dict) else {}
    row = {"host": host, "status": OK, "reason": None, "complete": None, "hubs": [], "docks": []}
    msg = _text(result.get("msg")) or ""
    if result.get("unreachable"):  # truthy, as Ansible reads it
        row.update(status=UNREACHABLE, reason=msg or "unreachable")
        return row
    rc = result.get("rc")
    if isinstance(rc, bool) or not isinstance(rc, (int, type(None))):
        rc = int(rc) if isinstance(rc, str) and rc.strip().lstrip("-").isdigit() else -1
    no_such_file = "No such file or directory" in msg
    if rc is None and result.get("failed") and not no_such_file:
        # Ansible's own failure: the run was cut off by the timeout, or never started.
        row.update(status=FAILED, reason=msg or "the program failed")
        return row
    if rc is None or (rc == 2 and no_such_file) or rc == 127:
        row.update(status=MISSING, reason=msg or _last_line(result.get("stderr")) or "the program was not run")
        return row
    if rc != 0:
        said = _last_line(result.get("stderr"))
        row.update(status=FAILED, reason="exit status %d%s" % (rc, ": " + said if said else ""))
        return row
    from_file = isinstance(document, dict) and not document.get("skipped")
    if from_file and (document.get("unreachable") or document.get("failed") or "content" not in document):
        row.update(status=NOT_A_DOCUMENT,
                   reason="the file it wrote could not be read: %s" % (document.get("msg") or "no content"))
        return row
    try:
        if from_file:
            text = base64.b64decode(document["content"]).decode("utf-8")
        else:
            text = _text(result.get("stdout")) or ""
        doc = json.loads(text)
        if not isinstance(doc, dict) or doc.get("schema") != SCHEMA:
            raise ValueError("no \"schema\": \"%s\"" % SCHEMA)
        hubs, docks = doc["hubs"], doc["docks"]
        problems = doc.get("problems") or []
        complete = bool(doc["complete"])
        if not isinstance(hubs, list) or not isinstance(docks, list) or not isinstance(problems, list):
            raise ValueError("\"hubs\", \"docks\" and \"problems\" must be lists")
        for item in hubs + docks + problems:
            if not isinstance(item, dict):
                raise ValueError("a hub, dock or problem is no object")
    except (ValueError, KeyError, TypeError, RecursionError) as e:
        row.update(status=NOT_A_DOCUMENT, reason="%s is not a QvInventory document: %s" % (
            "the file it wrote" if from_file else "standard output", e))
        return row
    row["complete"] = complete
    for h in hubs:
        row["hubs"].append({
            "key": _text(h.get("key")),
            "model": _model(h),
            "product": _text(h.get("product")),
            "version": _text(_member(h, "firmware", "bcd")),
            "line": _text(h.get("line")),
        })
    for d in docks:
        row["docks"].append({
            "key": _text(d.get("location") or d.get("path")),
            "model": _model(d),
            "product": "dock",
            "version": _text(_member(d, "mcu", "version")),
            "line": (_text(d.get("line")) or "").rstrip(),
        })
    if problems:
        access = [p for p in problems if p.get("scope") == "access"]
        row["status"] = NO_ACCESS if access else INCOMPLETE
        row["reason"] = "; ".join(_text(p.get("message")) or "" for p in (access or problems))
    elif not complete:
        row["status"] = INCOMPLETE
    return row


def _version_number(text):
    try:
        return int(str(text), 16)
    except (TypeError, ValueError):
        return None


def compliance(rows, policy):
    """One row per device whose model the policy names: its version against the minimum."""
    minimums = {}
    for kind in ("hubs", "docks"):
        for model, minimum in ((policy or {}).get(kind) or {}).items():
            minimums[(kind, model.lower())] = minimum
    out = []
    for row in rows:
        for kind in ("hubs", "docks"):
            for dev in row[kind]:
                minimum = minimums.get((kind, dev["model"]))
                if minimum is None:
                    continue
                have, want = _version_number(dev["version"]), _version_number(minimum)
                out.append({
                    "host": row["host"], "kind": kind[:-1], "model": dev["model"], "key": dev["key"],
                    "version": dev["version"], "minimum": minimum,
                    "compliant": have is not None and want is not None and have >= want,
                })
    return out


def noncompliant_hosts(rows, checks):
    """The hosts with a device below its minimum (checks: compliance()'s), or
    that could not be asked in full: a host whose hubs could not all be read
    is not known to comply."""
    bad = {c["host"] for c in checks if not c["compliant"]}
    bad.update(r["host"] for r in rows if r["status"] != OK)
    return sorted(bad)


def summary(rows, checks):
    by_status, versions = {}, {}
    for row in rows:
        by_status[row["status"]] = by_status.get(row["status"], 0) + 1
        for kind in ("hubs", "docks"):
            for dev in row[kind]:
                model = versions.setdefault(dev["model"], {})
                version = dev["version"] or "unknown"
                model[version] = model.get(version, 0) + 1
    return {
        "hosts": len(rows),
        "status": dict(sorted(by_status.items())),
        "hubs": sum(len(r["hubs"]) for r in rows),
        "docks": sum(len(r["docks"]) for r in rows),
        "versions": {m: dict(sorted(v.items())) for m, v in sorted(versions.items())},
        "compliance": {"checked": len(checks), "below": sum(1 for c in checks if not c["compliant"]),
                       "noncompliantHosts": noncompliant_hosts(rows, checks)},
    }


def fleet_jsonl(rows):
    return "".join(json.dumps(r, sort_keys=True) + "\n" for r in rows)


def _csv(header, records):
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\n")
    w.writerow(header)
    for r in records:
        w.writerow(["" if r.get(k) is None else r.get(k) for k in header])
    return out.getvalue()


def fleet_table(rows):
    """One record per device, and one per host without any (its status and reason)."""
    records = []
    for row in rows:
        devices = [dict(d, kind=k[:-1]) for k in ("hubs", "docks") for d in row[k]]
        base = {"host": row["host"], "status": row["status"], "reason": row["reason"]}
        if not devices:
            records.append(dict(base, kind="", key="", model="", product="", version=""))
        for d in devices:
            records.append(dict(base, kind=d["kind"], key=d["key"], model=d["model"], product=d["product"],
                                version=d["version"]))
    return records


def fleet_csv(rows):
    return _csv(FLEET_COLUMNS, fleet_table(rows))


def compliance_csv(checks):
    records = [dict(c, compliant="yes" if c["compliant"] else "no") for c in checks]
    return _csv(["host", "kind", "model", "key", "version", "minimum", "compliant"], records)


def report_html(rows, checks, s, title="Hubs and docks of the fleet"):
    """A page that holds everything itself: the table and, per model, a bar per
    firmware version (checks: compliance()'s, s: summary()'s)."""
    e = html.escape
    below = {(c["host"], c["key"]) for c in checks if not c["compliant"]}
    out = ["<!DOCTYPE html>", "<html lang=\"en\"><head><meta charset=\"utf-8\">", "<title>%s</title>" % e(title),
           "<style>body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse}"
           "td,th{border:1px solid #999;padding:2px 6px;text-align:left}tr.failing td{background:#fdd}"
           "tr.below td{background:#ffe4b3}.bar{fill:#3a6ea5}.label{font-size:12px}</style></head><body>",
           "<h1>%s</h1>" % e(title),
           "<p id=\"summary\">%d hosts, %d hubs, %d docks; %d below their minimum version; %d hosts not compliant</p>"
           % (s["hosts"], s["hubs"], s["docks"], s["compliance"]["below"], len(s["compliance"]["noncompliantHosts"])),
           "<h2>Firmware versions per model</h2>"]
    for model, counts in s["versions"].items():
        items = list(counts.items())
        height = 22 * len(items) + 10
        top = max(counts.values())
        out.append("<h3>%s</h3><svg class=\"chart\" data-model=\"%s\" width=\"420\" height=\"%d\" "
                   "xmlns=\"http://www.w3.org/2000/svg\">" % (e(model), e(model), height))
        for i, (version, count) in enumerate(items):
            width = max(2, int(300 * count / top))
            out.append("<rect class=\"bar\" data-version=\"%s\" data-count=\"%d\" x=\"80\" y=\"%d\" width=\"%d\" "
                       "height=\"16\"/><text class=\"label\" x=\"0\" y=\"%d\">%s</text><text class=\"label\" "
                       "x=\"%d\" y=\"%d\">%d</text>" % (e(str(version)), count, 5 + 22 * i, width, 18 + 22 * i,
                                                        e(str(version)), 86 + width, 18 + 22 * i, count))
        out.append("</svg>")
    out.append("<h2>Hosts, hubs and docks</h2><table id=\"fleet\"><thead><tr><th>host</th><th>status</th><th>kind</th>"
               "<th>key</th><th>model</th><th>product</th><th>version</th><th>reason</th></tr></thead><tbody>")
    for r in fleet_table(rows):
        cls = "failing" if r["status"] in FAILING else ("below" if (r["host"], r["key"]) in below else "")
        out.append("<tr class=\"%s\">%s</tr>" % (cls, "".join(
            "<td>%s</td>" % e("" if r.get(k) is None else str(r.get(k)))
            for k in FLEET_COLUMNS)))
    out.append("</tbody></table></body></html>")
    return "\n".join(out) + "\n"


def report(rows, policy):
    """Every report file's name and content, and the summary, from one
    reading of the policy."""
    rows = sorted(rows, key=lambda r: r["host"])
    checks = compliance(rows, policy)
    s = summary(rows, checks)
    files = {
        "fleet.jsonl": fleet_jsonl(rows),
        "fleet.csv": fleet_csv(rows),
        "summary.json": json.dumps(s, indent=2, sort_keys=True) + "\n",
        "compliance.csv": compliance_csv(checks),
        "report.html": report_html(rows, checks, s),
    }
    return files, s
