# -*- coding: utf-8 -*-
# qvl.fleet.inventory_row: a host's registered QvInventory result (and, when
# it wrote its document into a file, the slurp of that file) as its fleet row.
# qvl.fleet.fleet_rows: the rows of the play's hosts, for the report.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible_collections.qvl.fleet.plugins.module_utils.fleet import host_row


def inventory_row(result, host, document=None):
    return host_row(host, result, document)


def fleet_rows(hosts, hostvars):
    """Each host's qvl_fleet_row; a host on which the inventory role did not
    finish (a variable of its that cannot be templated, say) has none, and is
    a failed row."""
    rows = []
    for host in hosts:
        host_vars = hostvars[host]
        row = host_vars["qvl_fleet_row"] if "qvl_fleet_row" in host_vars else None
        if not isinstance(row, dict):
            row = host_row(host, {"failed": True, "msg": "the inventory role did not finish on this host"})
        rows.append(row)
    return rows


class FilterModule(object):
    def filters(self):
        return {"inventory_row": inventory_row, "fleet_rows": fleet_rows}
