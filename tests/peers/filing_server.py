#!/usr/bin/env python3
"""Filing-server peer: a scripted HTTPS server on 127.0.0.1 that records every request.

  filing_server.py DIR

Makes a test CA and a server certificate for 127.0.0.1 in DIR with openssl (DIR/ca.pem is the CA
a client trusts), listens on a free port and prints "PORT <n>" on stdout.

Each request is answered from DIR/script.json, read afresh every time:
  {"routes": {"/path": RESPONSE, "/prefix*": RESPONSE}, "default": RESPONSE}
  RESPONSE: {"status": 200, "body": "text", "body_b64": "...", "content_type": "text/xml",
             "headers": [["Set-Cookie", "a=b"]], "delay": 0.5, "drop": false}
"drop" closes the connection without an answer. Routes match the raw path without its query.
A route may hold a list of RESPONSEs: the n-th request to it gets the n-th, the last one repeats
(requests are counted in DIR/requests.jsonl, which a new script starts afresh).
"repeat": [text, n] makes the body n copies of text; "no_length": true sends it without a
Content-Length (the end of the connection ends it); "trickle": [n, seconds] sends n bytes "x",
one every so many seconds. A client that goes away ends the answer.

Each request is appended to DIR/requests.jsonl as one JSON line before it is answered:
  {"method": ..., "path": raw path, "headers": [[name, value], ...], "body_b64": raw body}
"""
import base64
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time

LOCK = threading.Lock()


def make_certificates(folder):
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    if os.path.exists(cert):
        return cert, key
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True, timeout=30)
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Norvo Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return cert, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."

    def log_message(self, *args):
        pass

    def response_for(self, path):
        try:
            with open(os.path.join(self.folder, "script.json"), "rb") as f:
                script = json.load(f)
        except FileNotFoundError:
            script = {}
        routes = script.get("routes", {})
        answer = routes.get(path)
        if answer is None:
            for key, value in routes.items():
                if key.endswith("*") and path.startswith(key[:-1]):
                    answer = value
                    break
        if answer is None:
            return script.get("default", {"status": 200, "body": "<ok/>"})
        if isinstance(answer, list):
            return answer[min(self.requests_to(path), len(answer)) - 1] if answer else {}
        return answer

    def requests_to(self, path):
        """How many requests to path were recorded, this one included."""
        count = 0
        with LOCK:
            try:
                with open(os.path.join(self.folder, "requests.jsonl"), "rb") as f:
                    for line in f:
                        if json.loads(line)["path"].split("?", 1)[0] == path:
                            count += 1
            except FileNotFoundError:
                pass
        return max(count, 1)

    def record(self, body):
        entry = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "body_b64": base64.b64encode(body).decode("ascii")}
        line = (json.dumps(entry) + "\n").encode("utf-8")
        with LOCK:
            with open(os.path.join(self.folder, "requests.jsonl"), "ab") as f:
                f.write(line)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.record(body)
        r = self.response_for(self.path.split("?", 1)[0])
        if r.get("delay"):
            time.sleep(float(r["delay"]))
        if r.get("drop"):
            self.close_connection = True
            return
        payload = base64.b64decode(r["body_b64"]) if "body_b64" in r else r.get("body", "").encode("utf-8")
        if "repeat" in r:
            payload = r["repeat"][0].encode("utf-8") * int(r["repeat"][1])
        trickle = r.get("trickle")
        self.send_response(int(r.get("status", 200)))
        self.send_header("Content-Type", r.get("content_type", "text/xml; charset=UTF-8"))
        for name, value in r.get("headers", []):
            self.send_header(name, value)
        if trickle:
            self.send_header("Content-Length", str(int(trickle[0])))
        elif not r.get("no_length"):
            self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            if trickle:
                for _ in range(int(trickle[0])):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(float(trickle[1]))
            else:
                for at in range(0, len(payload), 65536):
                    self.wfile.write(payload[at:at + 65536])
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass

    do_GET = handle_any
    do_POST = handle_any


def main():
    folder = sys.argv[1]
    cert, key = make_certificates(folder)
    Handler.folder = folder
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
