"""A local HTTPS update server for the tests: a throwaway certificate authority and server
certificate made with openssl, a minisign key pair made with Debian's minisign, packages signed
with it, and routes that a test sets as it goes. Listens on 127.0.0.1 only."""

import base64
import http.server
import json
import os
import ssl
import subprocess
import threading
import time
from pathlib import Path


def _run(*args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class UpdateServer:
    """Serves whatever `routes` holds: path -> (status, content type, body bytes)."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.routes = {}
        self.requests = []
        # Seconds to wait before answering a path, for answers that must take a while.
        self.delays = {}
        self._make_certificates()
        self._make_keys()

    # ---- keys and certificates ----

    def _make_certificates(self):
        d = self.folder
        _run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=Mirel test CA", "-keyout", "ca.key", "-out", "ca.pem", cwd=d)
        _run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
             "-keyout", "server.key", "-out", "server.csr", cwd=d)
        (d / "san.ext").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        _run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.pem", cwd=d)
        self.ca_file = d / "ca.pem"

    def _make_keys(self):
        for name in ("ours", "theirs"):
            _run("minisign", "-G", "-W", "-p", f"{name}.pub", "-s", f"{name}.key", cwd=self.folder)
        self.public_key = base64.b64encode((self.folder / "ours.pub").read_bytes()).decode()

    def sign(self, data, trusted, key="ours"):
        """The release document's signature of `data`: base64 of the .minisig file."""
        package = self.folder / "package"
        package.write_bytes(data)
        signature = self.folder / "package.minisig"
        if signature.exists():
            signature.unlink()
        _run("minisign", "-S", "-s", f"{key}.key", "-m", "package", "-t", trusted,
             cwd=self.folder)
        return base64.b64encode(signature.read_bytes()).decode()

    # ---- serving ----

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def set(self, path, status, body=b"", content_type="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.routes[path] = (status, content_type, body)

    def __enter__(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append((self.path, self.headers.get("Accept")))
                if self.path in server.delays:
                    time.sleep(server.delays[self.path])
                status, content_type, body = server.routes.get(
                    self.path, (404, "text/plain", b"not here"))
                self.send_response(status)
                if status != 204:
                    self.send_header("Content-Type", content_type)
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if status != 204:
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.folder / "server.pem", self.folder / "server.key")
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        return False

    def program_env(self):
        """What the program needs to reach this server (honoured only with --automation)."""
        return {
            "MIREL_TEST_UPDATE_ENDPOINT": self.url("/mirel/latest.json"),
            "MIREL_TEST_UPDATE_PUBKEY": self.public_key,
            "SSL_CERT_FILE": str(self.ca_file),
            "SSL_CERT_DIR": str(self.folder),
        }
