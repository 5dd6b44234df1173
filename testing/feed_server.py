#!/usr/bin/env python3
"""A loopback HTTPS server for the self-update tests and bench.

    feed_server.py FOLDER

Makes a test CA and a certificate for 127.0.0.1 in FOLDER with openssl (ca.pem is the CA a
client trusts), then serves https://127.0.0.1:{port}/ and prints "listening {port}".

Every request is answered from FOLDER/routes.json, read afresh each time, so a test changes
what the server says by rewriting it. {path: route}, a route holding:
  status         (200)
  body | file    the body as text, or the name of a file in FOLDER (kept in memory until it changes)
  headers        extra response headers
  length         false: no Content-Length (the body ends when the connection closes);
                 a number: announce this length whatever the body is
  pieces, pause_ms   send the body in this many pieces with a pause after each but the last
  hold           after the first piece, wait (up to 60 s) until the file of this name exists in
                 FOLDER: a test sees the download part-way whatever the machine's speed
  location       a 302 redirect to this address
A path without a route gets 404. Each request is appended to FOLDER/requests.log as one JSON
line: {"path": ..., "headers": {...}}.
"""
import http.server
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time

FOLDER = sys.argv[1]
LOG_LOCK = threading.Lock()
FILES = {}


def make_certificates():
    ca_key, ca = os.path.join(FOLDER, "ca.key"), os.path.join(FOLDER, "ca.pem")
    key, csr, cert = (os.path.join(FOLDER, name) for name in ("server.key", "server.csr", "server.pem"))
    if os.path.exists(cert):
        return cert, key
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    quiet = {"check": True, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2",
                    "-subj", "/CN=vindle update test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"], **quiet)
    with tempfile.NamedTemporaryFile("w", suffix=".ext", dir=FOLDER, delete=False) as ext:
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", cert, "-days", "2", "-extfile", ext.name], **quiet)
    os.unlink(ext.name)
    return cert, key


def body_of(route):
    if "file" in route:
        path = os.path.join(FOLDER, route["file"])
        stat = os.stat(path)
        version = (stat.st_mtime_ns, stat.st_size, stat.st_ino)
        if FILES.get(path, (None,))[0] != version:
            with open(path, "rb") as f:
                FILES[path] = (version, f.read())
        return FILES[path][1]
    return route.get("body", "").encode()


def wait_for_file(path, seconds=60):
    end = time.monotonic() + seconds
    while not os.path.exists(path) and time.monotonic() < end:
        time.sleep(0.01)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with LOG_LOCK, open(os.path.join(FOLDER, "requests.log"), "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        try:
            with open(os.path.join(FOLDER, "routes.json")) as f:
                route = json.load(f).get(self.path)
        except FileNotFoundError:
            route = None
        if route is None:
            route = {"status": 404, "body": "no such file"}
        self.close_connection = True
        if "location" in route:
            self.send_response(route.get("status", 302))
            self.send_header("Location", route["location"])
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return
        body = body_of(route)
        self.send_response(route.get("status", 200))
        length = route.get("length", True)
        if length is True:
            self.send_header("Content-Length", str(len(body)))
        elif length is not False:
            self.send_header("Content-Length", str(length))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        pieces = max(1, route.get("pieces", 1))
        size = max(1, -(-len(body) // pieces))
        view = memoryview(body)
        try:
            for at in range(0, len(body), size):
                self.wfile.write(view[at:at + size])
                if at + size < len(body):
                    self.wfile.flush()
                    if at == 0 and "hold" in route:
                        wait_for_file(os.path.join(FOLDER, route["hold"]))
                    time.sleep(route.get("pause_ms", 0) / 1000)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that refuses the certificate or hangs up is part of the tests.
        if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            super().handle_error(request, client_address)


def main():
    cert, key = make_certificates()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), Handler)
    # The handshake runs on the request's own thread, so a stalled client holds up no other.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(f"listening {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
