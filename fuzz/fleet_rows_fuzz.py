#!/usr/bin/python3
"""The fleet collection's reading of what hosts give back, fuzzed: a host's
registered command result (rc, stdout, stderr, msg, unreachable) and the
slurp of its --output file, mutated from the seeds' QvInventory documents
byte by byte and value by value, go through host_row and then through
every report file. It must never raise, every row must keep the shape the
report relies on, and no text from a host may reach report.html unescaped.

  fleet_rows_fuzz.py --seconds N CORPUS... [--findings DIR]

CORPUS folders hold seed documents (any files). An input that breaks a rule
is written into DIR (build/fuzz-findings by default) with the traceback,
and the exit status is 1. Python's random module, seeded per run from the
time, printed so that a run can be repeated with --seed.
"""
import argparse
import base64
import json
import os
import random
import sys
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ansible"))
from ansible_collections.qvl.fleet.plugins.module_utils import fleet  # noqa: E402

STATUSES = {fleet.OK, fleet.INCOMPLETE, fleet.NO_ACCESS, fleet.UNREACHABLE, fleet.MISSING, fleet.FAILED,
            fleet.NOT_A_DOCUMENT}
MARK = "<qv\"mark'&>"  # text a host might print, which the page must escape
POLICY = {"hubs": {"3c4e:0610": "0x0403", "3c4e:2000": "0x0112"}, "docks": {"2e6a:c302": "0x0123"}}


def random_value(rng, depth=0):
    kind = rng.randrange(9 if depth < 3 else 6)
    if kind == 0:
        return None
    if kind == 1:
        return rng.choice([True, False])
    if kind == 2:
        return rng.choice([0, -1, 1, 2 ** 63, 3.5, 1e308])
    if kind == 3:
        return rng.choice(["", MARK, "0x0403", "0xZZ", "3C4E", "\u00e9\u0000", "x" * rng.randrange(200)])
    if kind == 4:
        return rng.choice(["ok", "access", "hub", "dock"])
    if kind == 5:
        return "%s" % rng.random()
    if kind == 6:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    return {rng.choice(["key", "vendorId", "productId", "firmware", "bcd", "mcu", "version", "line", "scope",
                        "message", "location", "path", "product", MARK]): random_value(rng, depth + 1)
            for _ in range(rng.randrange(4))}


def mutate_value(rng, doc, depth=0):
    """Replaces, removes or adds one member somewhere in the document."""
    if isinstance(doc, dict) and doc and rng.random() < 0.7:
        key = rng.choice(list(doc))
        roll = rng.random()
        if roll < 0.2:
            del doc[key]
        elif roll < 0.5 or depth > 6:
            doc[key] = random_value(rng)
        else:
            doc[key] = mutate_value(rng, doc[key], depth + 1)
        return doc
    if isinstance(doc, list) and doc and rng.random() < 0.7:
        at = rng.randrange(len(doc))
        roll = rng.random()
        if roll < 0.2:
            doc.pop(at)
        elif roll < 0.4:
            doc.append(doc[at])
        else:
            doc[at] = mutate_value(rng, doc[at], depth + 1)
        return doc
    return random_value(rng)


def mutate_bytes(rng, text):
    data = bytearray(text.encode("utf-8", "surrogatepass"))
    for _ in range(rng.randrange(1, 8)):
        roll = rng.random()
        at = rng.randrange(len(data) + 1)
        if roll < 0.3 and data:
            data[min(at, len(data) - 1)] = rng.randrange(256)
        elif roll < 0.6:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 6)))
        elif roll < 0.8 and data:
            del data[at:at + rng.randrange(1, 16)]
        else:
            data[at:at] = rng.choice([b"{", b"}", b"[", b"]", b",", b"\"", b"\\u0000", b"null", MARK.encode()])
    return data.decode("utf-8", "replace")


def make_case(rng, seeds):
    """A host's result and document slurp, as the inventory role registers them."""
    text = rng.choice(seeds)
    if rng.random() < 0.6:
        try:
            doc = json.loads(text)
            for _ in range(rng.randrange(1, 5)):
                doc = mutate_value(rng, doc)
            text = json.dumps(doc)
        except ValueError:
            pass
    if rng.random() < 0.4:
        text = mutate_bytes(rng, text)
    result = {"rc": rng.choice([0, 0, 0, 1, 2, 3, 127, 255, None, "0", -9]), "stdout": text,
              "stderr": rng.choice(["", MARK, "line\n" + MARK + "\n", None]),
              "msg": rng.choice(["", None, MARK, "[Errno 2] No such file or directory: b'qvinventory'"])}
    for key in ("unreachable", "failed", "skipped"):
        if rng.random() < 0.05:
            result[key] = rng.choice([True, False, MARK])
    if rng.random() < 0.1:
        result = random_value(rng)
    document = None
    if rng.random() < 0.3:
        content = base64.b64encode(text.encode("utf-8", "surrogatepass")).decode()
        if rng.random() < 0.3:
            content = mutate_bytes(rng, content)
        document = {"content": content, "encoding": "base64"}
        if rng.random() < 0.2:
            document = rng.choice([{"skipped": True}, {"failed": True, "msg": MARK}, {}, random_value(rng)])
    return result, document


def check(cases):
    rows = []
    for i, (result, document) in enumerate(cases):
        row = fleet.host_row("host-%d%s" % (i, MARK if i % 2 else ""), result, document)
        assert row["status"] in STATUSES, row["status"]
        assert row["reason"] is None or isinstance(row["reason"], str), row["reason"]
        for kind in ("hubs", "docks"):
            assert isinstance(row[kind], list)
            for dev in row[kind]:
                for name in ("key", "model", "product", "version", "line"):
                    assert dev[name] is None or isinstance(dev[name], str), (name, dev[name])
        rows.append(row)
    files, _ = fleet.report(rows, POLICY)
    page = files["report.html"]
    assert MARK not in page, "host text in report.html unescaped"
    json.loads(files["summary.json"])
    for line in files["fleet.jsonl"].splitlines():
        json.loads(line)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corpus", nargs="+")
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--findings", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build",
                                                       "fuzz-findings"))
    a = ap.parse_args()
    seeds = []
    for folder in a.corpus:
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                seeds.append(f.read())
    if not seeds:
        print("fleet_rows_fuzz: no seed in %s" % ", ".join(a.corpus), file=sys.stderr)
        return 2
    seed = a.seed if a.seed is not None else int(time.time() * 1000) % 2 ** 32
    rng = random.Random(seed)
    end, runs = time.monotonic() + a.seconds, 0
    while time.monotonic() < end:
        cases = [make_case(rng, seeds) for _ in range(rng.randrange(1, 4))]
        try:
            check(cases)
        except Exception:  # pylint: disable=broad-except
            os.makedirs(a.findings, exist_ok=True)
            path = os.path.join(a.findings, "fleet_rows_fuzz-%d-%d.txt" % (seed, runs))
            with open(path, "w") as f:
                f.write(repr(cases) + "\n\n" + traceback.format_exc())
            print("fleet_rows_fuzz: FINDING after %d runs (seed %d): %s" % (runs, seed, path))
            print(traceback.format_exc().splitlines()[-1])
            return 1
        runs += 1
    print("fleet_rows_fuzz: %d runs, no finding (seed %d)" % (runs, seed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
