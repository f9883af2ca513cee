#!/usr/bin/python3
"""HTTPS test server for the update client: scripted answers, recorded requests.

    https_stub.py DIR [--other-ca]

Makes a certificate for 127.0.0.1 and localhost with `openssl req -x509`
(DIR/ca.pem, its key DIR/key.pem), listens on 127.0.0.1 port 0 and writes the
port to DIR/port once it accepts connections. Each request is answered from
DIR/routes.json (read again for every request, so a test may change it between
calls): an object from request path to an answer:

    {"status": 200,           HTTP status (default 200)
     "body": "text",          the body as text, or
     "size": N, "seed": S,    N pseudo-random bytes from seed S, or
     "file": "/path",         the bytes of that file
     "location": "/x",        a Location header (redirects)
     "stall": SECONDS,        send the headers, then nothing for that long
     "close_after": K,        announce the whole body, send K bytes, close
     "endless": true,         chunked body that never ends
     "trailers": true,        chunked body, then trailer lines without end
     "pace": [N, SECONDS]}    send the body N bytes at a time, pausing between

A path without an answer gets 404. A body made from "size" is also written to
DIR/served/<path with / as _> so that tests can compare files. Every request
is appended to DIR/requests.jsonl as one JSON object: method, path, headers
(names lower-cased), body_bytes and json (the body parsed with json.loads, or
null when it does not parse).

--other-ca serves a second, unrelated certificate (DIR/other.pem), so that a
client trusting DIR/ca.pem must refuse the server.
"""
import http.server
import json
import os
import random
import ssl
import subprocess
import sys
import threading
import time

LOCK = threading.Lock()


def make_cert(cert, key):
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=update client test",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    bodies = {}

    def log_message(self, *args):
        pass

    def answer(self):
        base = self.server.base
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length > 0 else b""
        try:
            parsed = json.loads(data.decode("utf-8")) if data else None
        except (ValueError, UnicodeDecodeError):
            parsed = None
        record = {"method": self.command, "path": self.path,
                  "headers": {k.lower(): v for k, v in self.headers.items()},
                  "body_bytes": len(data), "json": parsed}
        with LOCK:
            with open(os.path.join(base, "requests.jsonl"), "a") as f:
                f.write(json.dumps(record) + "\n")
            with open(os.path.join(base, "routes.json")) as f:
                route = json.load(f).get(self.path.split("?")[0])
        if route is None:
            route = {"status": 404, "body": "not here"}
        body = self.body_of(route)
        self.send_response(route.get("status", 200))
        self.send_header("Connection", "close")
        if "location" in route:
            self.send_header("Location", route["location"])
        if route.get("endless"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            block = bytes(random.Random(1).randbytes(65536))
            chunk = b"%x\r\n" % len(block) + block + b"\r\n"
            while True:
                self.wfile.write(chunk)
        if route.get("trailers"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if body:
                self.wfile.write(b"%x\r\n" % len(body) + body + b"\r\n")
            self.wfile.write(b"0\r\n")
            line = b"X-Trailer: " + b"t" * 1000 + b"\r\n"
            while True:
                self.wfile.write(line * 64)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        if "stall" in route:
            time.sleep(route["stall"])
            return
        if "close_after" in route:
            self.wfile.write(body[:route["close_after"]])
            self.wfile.flush()
            self.close_connection = True
            return
        view = memoryview(body)
        piece, pause = route.get("pace", [1 << 20, 0])
        for at in range(0, len(body), piece):
            self.wfile.write(view[at:at + piece])
            if pause:
                self.wfile.flush()
                time.sleep(pause)

    def body_of(self, route):
        if "file" in route:
            with open(route["file"], "rb") as f:
                return f.read()
        if "size" not in route:
            return route.get("body", "").encode("utf-8")
        key = (route["size"], route.get("seed", 0))
        with LOCK:
            body = Handler.bodies.get(key)
            if body is None:
                body = random.Random(key[1]).randbytes(key[0])
                Handler.bodies[key] = body
                name = self.path.split("?")[0].replace("/", "_")
                with open(os.path.join(self.server.base, "served", name), "wb") as f:
                    f.write(body)
        return body

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    do_GET = answer
    do_POST = answer


def main():
    base = sys.argv[1]
    other = "--other-ca" in sys.argv[2:]
    os.makedirs(os.path.join(base, "served"), exist_ok=True)
    ca, key = os.path.join(base, "ca.pem"), os.path.join(base, "key.pem")
    if not os.path.exists(ca):
        make_cert(ca, key)
    if other:
        ca, key = os.path.join(base, "other.pem"), os.path.join(base, "other-key.pem")
        make_cert(ca, key)
    routes = os.path.join(base, "routes.json")
    if not os.path.exists(routes):
        with open(routes, "w") as f:
            f.write("{}")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.base = base
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(ca, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(os.path.join(base, "port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(os.path.join(base, "port.tmp"), os.path.join(base, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
