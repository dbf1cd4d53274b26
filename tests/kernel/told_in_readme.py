#!/usr/bin/env python3
"""Whether each line a user got on standard error is told in the readme.

Usage: told_in_readme.py README RULE LINES
  LINES holds "USER<Tab>LINE" per line. The readme gives each message with
  example values (3-1, 3c4e:0610, /dev/bus/usb/003/004, USER, RULE), its
  lines wrapped: a line is told when the readme, its whitespace made single
  spaces, holds it with its device names, ids and paths taken as any word,
  its user as USER and the rule file in force as RULE. The steps that grant
  access are told apart from the line they end ("to grant access, STEPS (or
  run as root)."): the readme lists them once, for the hubs and the dock.
Prints each line that is not told; exits 1 when there is one.
"""
import re
import sys

VARIABLE = re.compile(r"/dev/[\w/]+|/sys/[\w/:.-]+|\b\d+-\d+(?:\.\d+)*\b|\b[0-9a-f]{4}:[0-9a-f]{4}\b")


def shape(text):
    """A regular expression of the text with its variable parts as any word."""
    parts, at = [], 0
    for m in VARIABLE.finditer(text):
        parts.append(re.escape(text[at:m.start()]))
        parts.append(r"\S+")
        at = m.end()
    parts.append(re.escape(text[at:]))
    return "".join(parts)


def told(readme, line):
    grant = re.search(r"^(.*?[Tt]o grant access, )(.*) \(or run as root\)\.$", line)
    if not grant:
        return re.search(shape(line), readme) is not None
    head, steps = grant.groups()
    alike = {steps, steps.replace("the dock", "the hubs"), steps.replace("the hubs", "the dock")}
    return (re.search(shape(head), readme) is not None and "(or run as root)." in readme
            and any(s in readme for s in alike))


def main():
    readme_path, rule, lines_path = sys.argv[1:4]
    with open(readme_path, encoding="utf-8") as f:
        readme = " ".join(f.read().split())
    untold = 0
    with open(lines_path, encoding="utf-8") as f:
        for entry in f:
            user, _, line = entry.rstrip("\n").partition("\t")
            masked = " ".join(line.replace(rule, "RULE").split())
            masked = re.sub(r"\b%s\b" % re.escape(user), "USER", masked)
            if not told(readme, masked):
                print("%s: %s" % (user, line))
                untold += 1
    return 1 if untold else 0


if __name__ == "__main__":
    sys.exit(main())
