#!/usr/bin/env python3
"""A page at the edges of the host: refused messages answered under their names.

  edges_driver.py HOST TMPDIR SCENARIO

Uses the browser stand-in of quellbrook_driver.py with the real host and Harlune. Every wait
follows an event, bounded. Exits 0 when every check holds; 1 with the reason on stderr.
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quellbrook_driver as q  # noqa: E402
from quellbrook_driver import FAILURE, check  # noqa: E402

PAGE = "http://127.0.0.1/test"
# The host's cap on a message from the browser.
MAX_INCOMING = 64 << 20
# The most values and keys a message may hold.
MAX_VALUES = 1 << 18


def refused_under_their_names(host):
    """Messages refused before they are decoded are answered under their names, wherever the name
    stands: more values and keys than the host decodes, a message above the host's cap (read
    through, the next one follows). Only a message whose name cannot be read at all goes under
    "Recv"; exactly as many values as are decoded runs."""
    q.start(host)

    def values(name, count, name_last=False):
        """A message of `name` holding `count` values and keys in all."""
        head = {"uid": "u0", "iTData": "<IT/>"}
        # Counted: the openings and separators of the two objects (12, the padding's array
        # included), then one separator between two numbers of the padding.
        pad = count - 12
        user_info = json.dumps(head)[:-1] + ', "padding": [' + ",".join(["0"] * pad) + "]}"
        if name_last:
            return ('{"userInfo": %s, "page": "%s", "name": "%s"}' % (user_info, PAGE, name)).encode()
        return ('{"name": "%s", "userInfo": %s, "page": "%s"}' % (name, user_info, PAGE)).encode()

    cases = [
        (values("HSCsvConv", MAX_VALUES + 1), "RecvHSCsvConv"),
        (values("HSCsvConv", MAX_VALUES + 1, name_last=True), "RecvHSCsvConv"),
        (b'{"userInfo": [' + b",".join([b"0"] * (MAX_VALUES + 1)) + b"]}", "Recv"),
    ]
    for body, name in cases:
        host.send_raw(body)
        host.expect(name, FAILURE)
    # Exactly at the bound: decoded and run (the library's own answer).
    host.send_raw(values("HSCsvClear", MAX_VALUES).replace(b'"iTData": "<IT/>"', b'"shikibetsuCD": "x"'))
    host.expect("RecvHSCsvClear", q.CLEARED)
    # Above the cap: read through in pieces, answered, and the host goes on.
    head = ('{"name": "TenpuFileReadOnMemory", "page": "%s", "userInfo": {"uid": "u0", "padding": "' % PAGE).encode()
    length = MAX_INCOMING + 1
    host.proc.stdin.write(struct.pack("=I", length) + head)
    host.proc.stdin.write(b"x" * (length - len(head) - 3) + b'"}}')
    host.proc.stdin.flush()
    host.expect("RecvTenpuFileReadOnMemory", FAILURE)
    host.send("HSCsvClear", {"uid": "u0", "shikibetsuCD": "x"})
    host.expect("RecvHSCsvClear", q.CLEARED)
    check("native message refused (too long)" in host.log(), "the long message was not refused")
    check(host.store("u0") == {}, "store left behind: %r" % host.store("u0"))
    q.end(host, "u0")


SCENARIOS = {f.__name__: f for f in (refused_under_their_names,)}


def main():
    program, tmp, scenario = sys.argv[1:4]
    return q.run_scenario(program, tmp, scenario, SCENARIOS[scenario])


if __name__ == "__main__":
    sys.exit(main())
