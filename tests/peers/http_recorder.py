#!/usr/bin/env python3
"""A plain HTTP server on 127.0.0.1 that records every request and serves files of one folder.

  http_recorder.py DIR

Listens on a free port and prints "PORT <n>" on stdout. Each request line is appended to
DIR/requests.log before it is answered; GET /name answers DIR/www/name (404 when missing).
"""
import http.server
import os
import sys
import threading

LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    folder = "."

    def log_message(self, *args):
        pass

    def do_GET(self):
        with LOCK:
            with open(os.path.join(self.folder, "requests.log"), "a") as f:
                f.write(self.command + " " + self.path + "\n")
        name = os.path.basename(self.path.split("?")[0])
        path = os.path.join(self.folder, "www", name)
        if not name or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    Handler.folder = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
