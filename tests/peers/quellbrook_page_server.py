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
import http.server
import sys
import threading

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

lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = {"/page.html": PAGE, "/start.html": START}.get(self.path.split("?")[0])
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/reply":
            with lock, open(sys.argv[1], "ab") as f:
                f.write(body.replace(b"\n", b" ") + b"\n")
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
