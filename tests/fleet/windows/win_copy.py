#!/usr/bin/python
# -*- coding: utf-8 -*-
# A stand-in for ansible.windows.win_copy on the fleet test's Windows hosts,
# whose drives are folders of this machine (real_options.local_path): the
# options the real module documents; one file from the controller (with the
# local connection its src is readable here as it is), copied when the
# checksums (SHA-1, as the real module compares them) differ; under --check
# it says so and copies nothing. The folder must exist, as the real module
# wants it.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import hashlib
import os
import shutil

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ansible.windows.plugins.module_utils.real_options import local_path, real_options


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def main():
    module = AnsibleModule(argument_spec=real_options("win_copy"), supports_check_mode=True)
    src, dest = module.params["src"], module.params["dest"]
    if not src or not os.path.isfile(src) or module.params["remote_src"]:
        module.fail_json(msg="the stand-in copies one file of the controller: %s" % src)
    path = local_path(dest)
    if not os.path.isdir(os.path.dirname(path)):
        module.fail_json(msg="Destination directory '%s' does not exist" % dest.rpartition("\\")[0])
    checksum = sha1(src)
    if os.path.isfile(path) and sha1(path) == checksum:
        module.exit_json(changed=False, dest=dest, checksum=checksum)
    if not module.check_mode:
        shutil.copyfile(src, path)
    module.exit_json(changed=True, dest=dest, checksum=checksum)


if __name__ == "__main__":
    main()
