# -*- coding: utf-8 -*-
# pytest's temporary folders go under tests/output, where ansible-test keeps
# the rest of what it writes, and not into the system's temporary folder:
# ansible-test passes no TMPDIR on to pytest.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os


def pytest_configure(config):
    if not config.option.basetemp:
        config.option.basetemp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "output", "pytest")
