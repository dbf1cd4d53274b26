#!/usr/bin/python3
"""Validates QvInventory documents against the schema the repository holds
(Debian's python3-jsonschema): validate_inventory.py SCHEMA DOCUMENT...
Each document must also be ASCII only. Prints what is wrong; exit status 1
when any document is not valid."""
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1]))
validator = jsonschema.Draft202012Validator(schema)
failed = False
for path in sys.argv[2:]:
    raw = open(path, "rb").read()
    if any(b > 0x7F for b in raw):
        print(f"{path}: not ASCII")
        failed = True
        continue
    for error in validator.iter_errors(json.loads(raw)):
        print(f"{path}: {'/'.join(str(p) for p in error.absolute_path)}: {error.message}")
        failed = True
sys.exit(1 if failed else 0)
