#!/usr/bin/env python3
"""Loopback web server of the signing browser test: serves a page that signs a report with a
PKCS#12 file through the Quellbrook extension, and records what the page posts back.

  signing_page_server.py RECORD_FILE REPORT_FILE

Prints its port on the first line of stdout. GET /page.html?uid=U&password=P serves the page,
GET /report.xtx the report; every POST to /reply appends its body as one line to RECORD_FILE.
The page runs StartProcess, FileDialog (the user picks the PKCS#12 file), SignSetCertificateP12,
SignToReport with the report, and EndProcess, posting every reply.
"""
import http.server
import sys
import threading

PAGE = b"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Signing test page</title></head>
<body>
<script>
"use strict";
const params = new URLSearchParams(location.search);
const uid = params.get("uid");
const post = (o) => fetch("/reply", {method: "POST", body: JSON.stringify(Object.assign({uid}, o))});
// A page loaded before the extension was ready gets no script: it loads itself again (bounded).
function whenReady(f, tries) {
  if (window.quellbrook) return f();
  if (tries > 50) {
    const reloads = Number(params.get("reloads")) || 0;
    if (reloads >= 20) return post({name: "no window.quellbrook"});
    params.set("reloads", reloads + 1);
    location.search = params.toString();
    return;
  }
  setTimeout(() => whenReady(f, tries + 1), 20);
}
whenReady(() => {
  quellbrook.addEventListener("message", async (event) => {
    await post({name: event.name, message: event.message});
    const m = event.message;
    if (event.name === "RecvStartProcess") {
      quellbrook.dispatchMessage("FileDialog", {uid});
    } else if (event.name === "RecvFileDialog") {
      quellbrook.dispatchMessage("SignSetCertificateP12", {uid, filePath: m.filePath, password: params.get("password")});
    } else if (event.name === "RecvSignSetCertificateP12") {
      const report = await (await fetch("/report.xtx")).text();
      quellbrook.dispatchMessage("SignToReport", {uid, userID: "REPORT", reportData: report});
    } else if (event.name === "RecvSignToReport") {
      quellbrook.dispatchMessage("EndProcess", {uid});
      await post({name: "EndProcess sent"});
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
        path = self.path.split("?")[0]
        if path == "/page.html":
            body, kind = PAGE, "text/html; charset=utf-8"
        elif path == "/report.xtx":
            with open(sys.argv[2], "rb") as f:
                body, kind = f.read(), "application/xml; charset=utf-8"
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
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
