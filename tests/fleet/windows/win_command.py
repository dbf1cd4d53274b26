#!/usr/bin/python
# -*- coding: utf-8 -*-
# A stand-in for ansible.windows.win_command, for the fleet test's Windows
# hosts: it takes the options the real module documents (real_options.py),
# and answers a run with what QvInventory.exe printed under wine64 for that
# command line (QVL_FLEET_RECORDED, a JSON
# object from the argv joined with NUL to rc, stdout and stderr), as the
# real module reports a run: rc, stdout, stderr, and a failure for another
# status than 0.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ansible.windows.plugins.module_utils.real_options import real_options


def main():
    module = AnsibleModule(argument_spec=real_options("win_command"), supports_check_mode=False,
                           mutually_exclusive=[["_raw_params", "cmd", "argv"]])
    argv = module.params["argv"]
    if not argv:
        module.fail_json(msg="the recording holds runs given as argv only")
    with open(os.environ["QVL_FLEET_RECORDED"]) as f:
        runs = json.load(f)
    run = runs.get("\0".join(argv))
    if run is None:
        module.fail_json(msg="no recorded run of %r" % argv)
    result = dict(cmd=" ".join(argv), rc=run["rc"], stdout=run["stdout"], stderr=run["stderr"], changed=True,
                  stdout_lines=run["stdout"].splitlines(), stderr_lines=run["stderr"].splitlines())
    if run["rc"] != 0:
        module.fail_json(msg="non-zero return code", **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
