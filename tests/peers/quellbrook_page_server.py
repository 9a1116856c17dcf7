#!/usr/bin/env python3
"""Loopback web server of the browser test: serves a page that talks to the Quellbrook extension
and records what the page posts back.

  quellbrook_page_server.py RECORD_FILE

Prints its port on the first line of stdout.
GET /start.html?next=URL    the browser's start page: reloads itself (100 ms apart, for at most
                            60 s) until the extension's window.quellbrook exists, then goes to URL;
                            reports "no window.quellbrook" (uid "start") when it never does
GET /page.html?uid=U[&next=URL][&wait=1]  the test page: runs StartProcess, FileDialog and
                            EndProcess and then goes to URL; reports "no window.quellbrook" at once
                            when the entry point is missing (with wait=1: after 60 s)
Every POST to /reply appends its body as one line to RECORD_FILE.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reply_page_server import serve  # noqa: E402

PAGE = b"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Quellbrook test page</title></head>
<body>
<script>
"use strict";
const params = new URLSearchParams(location.search);
const uid = params.get("uid");
const post = (o) => fetch("/reply", {method: "POST", body: JSON.stringify(Object.assign({uid}, o))});
// With "wait", the page waits (bounded, without loading again) for the extension to put its
// scripts into it; otherwise they must be there at once.
const loaded = Date.now();
function whenReady(f) {
  if (window.quellbrook) return f();
  if (!params.get("wait") || Date.now() - loaded > 60000) return post({name: "no window.quellbrook"});
  setTimeout(() => whenReady(f), 50);
}
whenReady(() => {
  quellbrook.addEventListener("message", async (event) => {
    await post({name: event.name, message: event.message});
    if (event.name === "RecvStartProcess") {
      quellbrook.dispatchMessage("FileDialog", {uid});
    } else if (event.name === "RecvFileDialog") {
      quellbrook.dispatchMessage("EndProcess", {uid});
      await post({name: "EndProcess sent"});
      if (params.get("next")) location.href = params.get("next");
    }
  });
  quellbrook.dispatchMessage("StartProcess", {uid, iniFile: "version.ini"});
});
</script>
</body></html>
"""

START = b"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Quellbrook start page</title></head>
<body>
<script>
"use strict";
// The extension loads after the browser has opened its first page, and its scripts only go into
// pages loaded after that: load again until they are there.
const params = new URLSearchParams(location.search);
const n = Number(params.get("n")) || 0;
const since = Number(params.get("since")) || Date.now();
if (window.quellbrook) {
  location.replace(params.get("next"));
} else if (Date.now() - since > 60000) {
  fetch("/reply", {method: "POST",
                   body: JSON.stringify({uid: "start", name: "no window.quellbrook", loads: n + 1})});
} else {
  params.set("n", String(n + 1));
  params.set("since", String(since));
  setTimeout(() => location.replace("?" + params.toString()), 100);
}
</script>
</body></html>
"""

HTML = "text/html; charset=utf-8"


def main():
    serve(sys.argv[1], {"/page.html": lambda: (PAGE, HTML), "/start.html": lambda: (START, HTML)},
          {"Cache-Control": "no-store"})


if __name__ == "__main__":
    main()
