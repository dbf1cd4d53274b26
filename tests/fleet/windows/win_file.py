#!/usr/bin/python
# -*- coding: utf-8 -*-
# A stand-in for ansible.windows.win_file on the fleet test's Windows hosts,
# whose drives are folders of this machine (real_options.local_path): the
# options the real module documents, state directory only, as the deploy
# role asks it; changed when the folder was not there, nothing made under
# --check.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ansible.windows.plugins.module_utils.real_options import local_path, real_options


def main():
    module = AnsibleModule(argument_spec=real_options("win_file"), supports_check_mode=True)
    if module.params["state"] != "directory":
        module.fail_json(msg="the stand-in makes folders only")
    path = local_path(module.params["path"])
    if os.path.isdir(path):
        module.exit_json(changed=False, path=module.params["path"])
    if not module.check_mode:
        os.makedirs(path)
    module.exit_json(changed=True, path=module.params["path"])


if __name__ == "__main__":
    main()
