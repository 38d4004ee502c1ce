#!/usr/bin/env python3
"""Logins without a token that declare 32 MiB and trickle, and the other callers meanwhile.

Usage: trickle_logins.py PORT SERVER_PID ENDPOINT_PORT [CONNECTIONS]

Serves the endpoint on ENDPOINT_PORT as slow_logins.py does (the code "ok" gets an openid at
once). Logs in once for a token, then opens CONNECTIONS (default 12) connections that each
send the head of a login with Content-Length 32 MiB and then 1 KiB of body a second (the
minimum rate). While they trickle, times logins and authenticated chat uploads, and reports
those times and what the trickling connections were answered.
"""
import json
import socket
import sys
import threading
import time

from slow_logins import SilentEndpoint, login, request, summary, timed

DECLARED = 32 * 1024 * 1024
SAMPLES = 10
HEAD = (
    "POST /api/users/wx/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % DECLARED
).encode()


class Trickler:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.answer = b""
        self.stop = False

    def trickle(self):
        try:
            while not self.stop:
                self.sock.sendall(b" " * 1100)  # a little above the minimum rate
                time.sleep(1)
        except OSError:
            pass  # the server closed

    def run(self):
        self.sock.sendall(HEAD)
        threading.Thread(target=self.trickle, daemon=True).start()
        self.sock.settimeout(120)
        try:
            while True:
                data = self.sock.recv(4096)
                if not data:
                    break
                self.answer += data
        except OSError:
            pass


def main():
    port, endpoint_port = int(sys.argv[1]), int(sys.argv[3])
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 12
    SilentEndpoint(endpoint_port)
    status, data = login(port, "ok")
    if status != 200:
        sys.exit("the first login failed: %d %s" % (status, data[:200]))
    token = json.loads(data)["data"]["token"]

    tricklers = [Trickler(port) for _ in range(count)]
    threads = [threading.Thread(target=t.run, daemon=True) for t in tricklers]
    for t in threads:
        t.start()
    time.sleep(1)  # every head is in, and the bodies trickle
    upload = json.dumps({"role_id": 1, "direction": 0, "message": "m" * 8192})
    logins, uploads = [], []
    for _ in range(SAMPLES):
        logins.append(timed(lambda: login(port, "ok")))
        uploads.append(timed(lambda: request(port, "POST", "/api/chat_records/", upload,
                                             {"Authorization": token,
                                              "Content-Type": "application/json"})))
    for t in tricklers:
        t.stop = True
    answers = sorted({t.answer.split(b"\r\n", 1)[0].decode() or "(none yet)" for t in tricklers})
    bodies = sorted({t.answer.rsplit(b"\r\n\r\n", 1)[-1].decode() for t in tricklers if t.answer})

    print("connections trickling 32 MiB-declared logins at 1 KiB/s: %d" % count)
    print("their answers: %s %s" % (", ".join(answers), " | ".join(bodies)))
    print("login meanwhile (%s): %s"
          % (", ".join(sorted({str(s) for s, _ in logins})), summary([t for _, t in logins])))
    print("chat upload with a token meanwhile (%s): %s"
          % (", ".join(sorted({str(s) for s, _ in uploads})), summary([t for _, t in uploads])))


if __name__ == "__main__":
    main()
