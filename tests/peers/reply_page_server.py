"""The loopback web server behind the browser tests' page servers: serves a few fixed paths and
appends the body of every POST to /reply, as one line, to a record file.

    serve(record_file, routes, headers)

routes maps a path (without its query) to a function that answers (body, content type); any
other path gets 404. headers are sent with every page besides its type and length. Prints the
port on the first line of stdout, then serves until stopped.
"""
import http.server
import threading


def serve(record_file, routes, headers=None):
    lock = threading.Lock()
    extra = dict(headers or {})

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            route = routes.get(self.path.split("?")[0])
            if route is None:
                self.send_error(404)
                return
            body, kind = route()
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            for name, value in extra.items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if self.path == "/reply":
                with lock, open(record_file, "ab") as f:
                    f.write(body.replace(b"\n", b" ") + b"\n")
            self.send_response(204)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()
