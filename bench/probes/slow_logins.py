#!/usr/bin/env python3
"""Logins stuck on a code-to-session endpoint that never answers, and the other routes meanwhile.

Usage: slow_logins.py PORT SERVER_PID ENDPOINT_PORT [LOGINS]

Serves the endpoint on ENDPOINT_PORT: the code "ok" gets an openid at once, any other code
is read and never answered. Logs in once with "ok" for a token, then sends LOGINS (default
110) logins with the code "stuck" and, while they are in flight, times GET /api/roles/all
with the token and without one (a 401). Reports those times, how many exchanges reached the
endpoint, and how long the stuck logins took to get their answers.
"""
import http.client
import json
import socket
import statistics
import sys
import threading
import time

ROLE_SAMPLES = 20


class SilentEndpoint:
    """Answers the code "ok" and holds every other request unanswered."""

    def __init__(self, port):
        self.listener = socket.create_server(("127.0.0.1", port), backlog=256)
        self.held = []
        self.asked = 0
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn, _ = self.listener.accept()
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        request = b""
        while True:
            while b"\r\n\r\n" not in request:
                data = conn.recv(4096)
                if not data:
                    return
                request += data
            head, _, request = request.partition(b"\r\n\r\n")
            with self.lock:
                self.asked += 1
            if b"js_code=ok" not in head.split(b"\r\n", 1)[0]:
                with self.lock:
                    self.held.append(conn)
                return
            body = json.dumps({"openid": "bench-openid", "session_key": "k"}).encode()
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         b"Content-Length: %d\r\n\r\n%s" % (len(body), body))


def request(port, method, target, body=None, headers=None, timeout=60):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    conn.request(method, target, body=body, headers=headers or {})
    reply = conn.getresponse()
    data = reply.read()
    conn.close()
    return reply.status, data


def login(port, code):
    return request(port, "POST", "/api/users/wx/login", json.dumps({"code": code}),
                   {"Content-Type": "application/json"})


def timed(fn):
    start = time.monotonic()
    status, _ = fn()
    return status, (time.monotonic() - start) * 1000


def summary(times):
    times = sorted(times)
    return "median %.1f ms, max %.1f ms" % (statistics.median(times), times[-1])


def main():
    port, endpoint_port = int(sys.argv[1]), int(sys.argv[3])
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 110
    endpoint = SilentEndpoint(endpoint_port)
    status, data = login(port, "ok")
    if status != 200:
        sys.exit("the first login failed: %d %s" % (status, data[:200]))
    token = json.loads(data)["data"]["token"]

    answers = []
    start = time.monotonic()

    def stuck_login():
        _, data = login(port, "stuck")
        reply = json.loads(data)
        answers.append(("%s %s" % (reply["status"], reply["message"]), time.monotonic() - start))

    threads = [threading.Thread(target=stuck_login) for _ in range(count)]
    for t in threads:
        t.start()
    time.sleep(1)  # every login has arrived and the exchanges have begun
    roles, refused = [], []
    for _ in range(ROLE_SAMPLES):
        roles.append(timed(lambda: request(port, "GET", "/api/roles/all",
                                           headers={"Authorization": token})))
        refused.append(timed(lambda: request(port, "GET", "/api/roles/all")))
    asked_meanwhile = endpoint.asked - 1
    for t in threads:
        t.join()

    print("logins stuck on a silent endpoint: %d" % count)
    print("exchanges that reached the endpoint while the logins were in flight: %d"
          % asked_meanwhile)
    print("GET /api/roles/all meanwhile (%s): %s"
          % (", ".join(sorted({str(s) for s, _ in roles})), summary([t for _, t in roles])))
    print("without a token (%s): %s"
          % (", ".join(sorted({str(s) for s, _ in refused})), summary([t for _, t in refused])))
    statuses = sorted({s for s, _ in answers})
    print("the stuck logins' answers (%s): first after %.1f s, last after %.1f s"
          % (", ".join(statuses), min(t for _, t in answers), max(t for _, t in answers)))
    print("exchanges that reached the endpoint in all: %d" % (endpoint.asked - 1))


if __name__ == "__main__":
    main()
