#!/usr/bin/env python3
"""Tabs that load at the same moment (a restored browser session): one host per tab, one
container, one Harlune.

  tabs_driver.py HOST TMPDIR SCENARIO

Uses the browser stand-in of quellbrook_driver.py with the real host and Harlune. Every wait
follows an event, bounded. Exits 0 when every check holds; 1 with the reason on stderr.
"""
import os
import select
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quellbrook_driver as q  # noqa: E402
from quellbrook_driver import CLEARED, check  # noqa: E402

TABS = 16
ROUNDS = 10
STARTED = {"versionNo": "1.2.3"}


def container(tab):
    return os.path.dirname(tab.uid_folder("x"))


def folders(tab):
    return sorted(os.listdir(container(tab)))


def start_message(uid):
    return "StartProcess", {"uid": uid, "iniFile": "version.ini"}


def run_together(tabs, first, then=None):
    """Sends each tab its first message at once and collects one reply per message; a tab whose
    first reply came sends `then(i)` (name, userInfo) at once. Answers the replies by tab."""
    replies = {i: [] for i in tabs}
    wanted = {i: 1 + (then is not None) for i in tabs}
    for i, tab in tabs.items():
        tab.send(*first(i))
    while any(len(replies[i]) < wanted[i] for i in tabs):
        waiting = [i for i in tabs if len(replies[i]) < wanted[i]]
        ready = [i for i in waiting if tabs[i].buffer]
        if not ready:
            fds = {tabs[i].proc.stdout.fileno(): i for i in waiting}
            readable = select.select(list(fds), [], [], q.left())[0]
            check(readable, "no reply in time from tabs %s" % waiting)
            ready = [fds[fd] for fd in readable]
        for i in ready:
            try:
                replies[i].append(tabs[i].reply())
            except q.Failed as e:
                raise q.Failed("tab %d: %s\n--- its log ---\n%s" % (i, e, tabs[i].log()[-4000:]))
            if then is not None and len(replies[i]) == 1:
                tabs[i].send(*then(i))
    return replies


def expect_replies(replies, tabs, wanted):
    """Every tab got the replies `wanted(i)` lists, in that order."""
    for i, got in replies.items():
        want = wanted(i)
        if got != want:
            raise q.Failed(("tab %d: replies %r, wanted %r" % (i, got, want))[:800]
                           + "\n--- its log ---\n" + tabs[i].log()[-4000:])


def reply(name, user_info):
    return {"name": name, "userInfo": user_info}


def start_together(first):
    """Sixteen tabs send StartProcess at the same moment, ten rounds; before each round a quarter
    of the tabs close (their hosts end) and new tabs open in their places, the others go to a new
    page (a new uid). Every StartProcess runs and answers the version; afterwards the container
    holds exactly the live tabs' folders: those of the closed tabs and of the pages left went with
    a later StartProcess."""
    tabs = {0: first}
    tabs.update({i: q.Host(first.program, first.tmp, "tab%d" % i) for i in range(1, TABS)})
    closed = []
    try:
        for r in range(ROUNDS):
            if r:
                for i in range(r % 4, TABS, 4):
                    check(tabs[i].close() == 0, "tab %d: host exit status" % i)
                    closed.append(tabs[i])
                    tabs[i] = q.Host(first.program, first.tmp, "tab%d-%d" % (i, r))
            uids = {i: "r%dt%d" % (r, i) for i in tabs}
            replies = run_together(tabs, lambda i: start_message(uids[i]))
            expect_replies(replies, tabs, lambda i: [reply("RecvStartProcess", STARTED)])
            check(folders(first) == sorted(uids.values()), "round %d: the container holds %r" % (r, folders(first)))
        # Every tab closes; the next one to start finds only its own folder.
        for i in tabs:
            check(tabs[i].close() == 0, "tab %d: host exit status" % i)
            closed.append(tabs[i])
        last = q.Host(first.program, first.tmp, "last")
        closed.append(last)
        q.start(last, "last")
        check(folders(first) == ["last"], "after the last start the container holds %r" % folders(first))
    finally:
        for tab in list(tabs.values()) + closed:
            tab.stop()


def load_then_run(first):
    """Sixteen tabs load together and each runs a page function as soon as its page has started:
    every tab gets that function's own answer. Then one tab picks a file, and the other fifteen
    load new pages together, each running a page function at once: the first tab's folder, with
    its grant, stays, and its check of the picked file reaches the library."""
    tabs = {0: first}
    tabs.update({i: q.Host(first.program, first.tmp, "tab%d" % i) for i in range(1, TABS)})
    try:
        uids = {i: "t%d" % i for i in tabs}
        clear = lambda i: ("HSCsvClear", {"uid": uids[i], "shikibetsuCD": "x"})  # noqa: E731
        replies = run_together(tabs, lambda i: start_message(uids[i]), clear)
        expect_replies(replies, tabs, lambda i: [reply("RecvStartProcess", STARTED), reply("RecvHSCsvClear", CLEARED)])
        check(folders(first) == sorted(uids.values()), "the container holds %r" % folders(first))

        picked = q.a_file(first, "picked.csv")
        first.answer_panel(picked)
        first.send("FileDialog", {"uid": uids[0]})
        first.expect("RecvFileDialog", {"filePath": picked, "result": "S_OK", "detailErrorInfo": ""})
        others = {i: tabs[i] for i in tabs if i}
        uids.update({i: "n%d" % i for i in others})
        replies = run_together(others, lambda i: start_message(uids[i]), clear)
        expect_replies(replies, tabs,
                       lambda i: [reply("RecvStartProcess", STARTED), reply("RecvHSCsvClear", CLEARED)])
        check(folders(first) == sorted(uids.values()), "the container holds %r" % folders(first))
        check(picked in first.store(uids[0]).get("bookmark", {}), "the first tab's grant is gone")
        # Granted, the file reaches the library, which finds it empty (without the grant: the
        # shared failure).
        first.send("HSCsvCheck", {"uid": uids[0], "filePath": picked, "csvDistKey": "1", "teishutsuKbn": "1",
                                  "nenbun": "30", "loadedNumber": "0", "shikibetsuCD": "309",
                                  "kyoutuuID": "1234567890123", "bundle": "0"})
        first.expect("RecvHSCsvCheck", {"result": "E_FAIL", "detailErrorInfo": "9999-00001-HE70024E", "recordNum": "",
                                        "calcResult1": "", "calcResult2": ""})
    finally:
        for tab in tabs.values():
            tab.stop()


SCENARIOS = {f.__name__: f for f in (start_together, load_then_run)}


def main():
    program, tmp, scenario = sys.argv[1:4]
    return q.run_scenario(program, tmp, scenario, SCENARIOS[scenario])


if __name__ == "__main__":
    sys.exit(main())
