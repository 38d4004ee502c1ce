#!/usr/bin/env python3
"""Connections that each send the head of a large POST without a token, then its body.

Usage: pin_bodies.py PORT SERVER_PID ENDPOINT_PORT [CONNECTIONS]

Each connection sends the head of `POST /api/chat_records/` with Content-Length 32 MiB, then
32 MiB less one byte of body, and stops. Reports how long each waited for its answer (from
the end of its head), the answers' status lines, and the server's RSS before, at its peak
while the connections were open, and after.
"""
import socket
import sys
import threading
import time

DECLARED = 32 * 1024 * 1024
SENT = DECLARED - 1
PIECE = b"a" * (256 * 1024)
HEAD = (
    "POST /api/chat_records/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % DECLARED
).encode()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Pinner:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.answer = b""
        self.waited = None
        self.sent = 0

    def send_body(self):
        try:
            while self.sent < SENT:
                piece = PIECE[: min(len(PIECE), SENT - self.sent)]
                self.sock.sendall(piece)
                self.sent += len(piece)
        except OSError:
            pass  # the server closed after its answer

    def run(self):
        self.sock.sendall(HEAD)
        start = time.monotonic()
        sender = threading.Thread(target=self.send_body, daemon=True)
        sender.start()
        self.sock.settimeout(60)
        try:
            while b"\r\n" not in self.answer:
                data = self.sock.recv(4096)
                if not data:
                    break
                self.answer += data
        except OSError:
            pass
        self.waited = time.monotonic() - start


def main():
    port, pid = int(sys.argv[1]), int(sys.argv[2])
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 40
    before = rss_kib(pid)
    pinners = [Pinner(port) for _ in range(count)]
    threads = [threading.Thread(target=p.run) for p in pinners]
    peak = before
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        peak = max(peak, rss_kib(pid))
        time.sleep(0.02)
    time.sleep(1)  # senders still push what the server drains
    peak = max(peak, rss_kib(pid))
    after = rss_kib(pid)
    waits = sorted(p.waited for p in pinners)
    statuses = sorted({p.answer.split(b"\r\n", 1)[0].decode() for p in pinners})
    sent = sorted(p.sent for p in pinners)
    print("connections %d, each declaring %d bytes and sending up to %d" % (count, DECLARED, SENT))
    print("answers: %s" % ", ".join(statuses))
    print("wait for the answer after the head: median %.1f ms, max %.1f ms"
          % (waits[len(waits) // 2] * 1000, waits[-1] * 1000))
    print("body bytes a connection got out before the server closed: min %d, max %d"
          % (sent[0], sent[-1]))
    print("server RSS: start %.1f MiB, peak %.1f MiB (+%.1f), after %.1f MiB"
          % (before / 1024, peak / 1024, (peak - before) / 1024, after / 1024))


if __name__ == "__main__":
    main()
