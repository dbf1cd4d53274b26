# -*- coding: utf-8 -*-
# qvl.fleet.inventory_row: a host's registered QvInventory result (and, when
# it wrote its document into a file, the slurp of that file) as its fleet row.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible_collections.qvl.fleet.plugins.module_utils.fleet import host_row


def inventory_row(result, host, document=None):
    return host_row(host, result, document)


class FilterModule(object):
    def filters(self):
        return {"inventory_row": inventory_row}
