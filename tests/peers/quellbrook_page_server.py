#!/usr/bin/env python3
"""Loopback web server of the browser test: serves a page that talks to the Quellbrook extension
and records what the page posts back.

  quellbrook_page_server.py RECORD_FILE

Prints its port on the first line of stdout. GET /page.html?uid=U[&tries=N][&next=URL] serves the page
(which waits N x 20 ms for the extension and goes to URL at its end); every POST to /reply appends its body as one line to
RECORD_FILE.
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
function whenReady(f, tries) {
  if (window.quellbrook) return f();
  if (tries > (Number(params.get("tries")) || 500)) return post({name: "no window.quellbrook"});
  setTimeout(() => whenReady(f, tries + 1), 20);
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
}, 0);
</script>
</body></html>
"""

lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.split("?")[0] != "/page.html":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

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
