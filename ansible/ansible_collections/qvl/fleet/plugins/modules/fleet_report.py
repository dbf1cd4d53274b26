#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: fleet_report
short_description: Writes the fleet's report files from its rows
description:
  - Writes fleet.jsonl, fleet.csv, summary.json, compliance.csv and report.html into I(dest), each replaced
    whole (a temporary file renamed over it) and only when its content differs.
  - Runs on the controller (the report role delegates it to localhost).
options:
  rows:
    description: The hosts' rows (the inventory role's C(qvl_fleet_row) of each host).
    type: list
    elements: dict
    required: true
  policy:
    description: Minimum versions per model, C(hubs) and C(docks) each a mapping of C(vid:pid) to a version.
    type: dict
    default: {}
  dest:
    description: The folder for the report files, an absolute path; made if missing.
    type: path
    required: true
"""

RETURN = r"""
files:
  description: The paths of the report files.
  type: list
  returned: always
summary:
  description: What summary.json holds.
  type: dict
  returned: always
noncompliant:
  description: The hosts with a device below its minimum, or that could not be asked.
  type: list
  returned: always
"""

import os
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qvl.fleet.plugins.module_utils.fleet import report


def main():
    module = AnsibleModule(
        argument_spec=dict(rows=dict(type="list", elements="dict", required=True),
                           policy=dict(type="dict", default={}),
                           dest=dict(type="path", required=True)),
        supports_check_mode=True)
    rows, policy, dest = module.params["rows"], module.params["policy"], module.params["dest"]
    if not os.path.isabs(dest):
        # Ansible runs the controller's modules in the playbook's folder, not the user's.
        module.fail_json(msg="dest must be an absolute path, not %s" % dest)
    files, summary = report(rows, policy)
    changed = False
    paths = []
    for name, content in sorted(files.items()):
        path = os.path.join(dest, name)
        paths.append(path)
        try:
            with open(path, encoding="utf-8") as f:
                if f.read() == content:
                    continue
        except OSError:
            pass
        changed = True
        if module.check_mode:
            continue
        temp = None
        try:
            os.makedirs(dest, exist_ok=True)
            fd, temp = tempfile.mkstemp(dir=dest, prefix="." + name + ".")
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(content)
            os.chmod(temp, 0o644)
            os.replace(temp, path)
        except OSError as e:
            # The earlier file stays as it was; the half-written one goes.
            if temp is not None and os.path.exists(temp):
                os.unlink(temp)
            module.fail_json(msg="%s could not be written: %s" % (path, e))
    module.exit_json(changed=changed, files=paths, summary=summary,
                     noncompliant=summary["compliance"]["noncompliantHosts"])


if __name__ == "__main__":
    main()
