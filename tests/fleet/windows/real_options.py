# -*- coding: utf-8 -*-
# The options an ansible.windows module documents, read from the real
# module's file (QVL_FLEET_REAL_WINDOWS: the real collection's modules
# folder), for the fleet test's stand-ins, which take exactly those.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import ast
import os

import yaml


def real_options(name):
    with open(os.path.join(os.environ["QVL_FLEET_REAL_WINDOWS"], name + ".py")) as f:
        tree = ast.parse(f.read())
    doc = next(node.value.value for node in tree.body if isinstance(node, ast.Assign)
               and [getattr(t, "id", None) for t in node.targets] == ["DOCUMENTATION"])
    spec = {}
    for option, o in yaml.safe_load(doc)["options"].items():
        spec[option] = {"type": o.get("type", "str")}
        for key in ("elements", "choices", "default"):
            if key in o:
                spec[option][key] = o[key]
    return spec


def local_path(windows_path):
    """Where a Windows path of the stand-in host is on this machine:
    C:\\Program Files\\x is QVL_FLEET_WIN_ROOT/C/Program Files/x."""
    drive, _, rest = windows_path.partition(":")
    if len(drive) != 1 or not rest.startswith("\\"):
        raise ValueError("not an absolute Windows path: %s" % windows_path)
    return os.path.join(os.environ["QVL_FLEET_WIN_ROOT"], drive.upper(), *[p for p in rest.split("\\") if p])
