#!/usr/bin/python3
"""harkwell-server as whoever runs it sees it: /metrics after a known mix of requests, the
metrics on a port of their own, and /healthz and /readyz with the store up and down.

    operations_test.py SERVER [--store sqlite|postgresql]
"""
import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import stores
from engine_fixture import next_address
from server_messages import (identify_body, make_events, message, read_log, record_bytes,
                             wait_until_ready)

SERVER = sys.argv[1]
del sys.argv[1]
STORE = stores.from_arguments(sys.argv)
METRICS_PORT = 9100


def setUpModule():
    STORE.start()


def tearDownModule():
    STORE.stop()


def http(address, port, method, target, body=b""):
    """(status, body) of one request."""
    with socket.create_connection((address, port), timeout=60) as s:
        s.sendall(b"%s %s HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n%s"
                  % (method.encode(), target.encode(), len(body), body))
        response = b""
        while chunk := s.recv(65536):
            response += chunk
    head, _, text = response.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), text.decode()


def parse_metrics(text):
    """{'name{labels}': value} of every sample; every family has its TYPE line."""
    samples, types = {}, {}
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ")
            types[name] = kind
        elif line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            samples[name] = float(value)
            family = re.sub(r"(_bucket|_sum|_count)$", "", name.split("{")[0])
            assert family in types or name.split("{")[0] in types, line
    return samples


class Server:
    def __init__(self, work, db, *options):
        self.address = next_address()
        self.log_path = os.path.join(work, f"server-{self.address}.log")
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(
                [SERVER, "--lookup", f"{self.address}:8080", "--listen", self.address,
                 "--db", db, "--workers", "2", *options], stderr=log,
                preexec_fn=lambda: ctypes.CDLL(None).prctl(1, signal.SIGTERM, 0, 0, 0))
        wait_until_ready(self.process, self.log_path)

    def text(self):
        return read_log(self.log_path)

    def stop(self):
        self.process.terminate()
        return self.process.wait(30)

    def get(self, target, port=8080):
        return http(self.address, port, "GET", target)

    def metrics(self, port=8080):
        status, text = self.get("/metrics", port)
        assert status == 200, text
        return parse_metrics(text)

    def send(self, kind, body):
        """An analysis message; the reply's bytes (none for an upload)."""
        with socket.create_connection((self.address, 5748), timeout=60) as s:
            s.sendall(message(kind, body))
            reply = b""
            try:
                while chunk := s.recv(64):
                    reply += chunk
            except ConnectionResetError:
                pass
            return reply


class Operations(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="harkwell-operations-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.db = STORE.new_database(self.work, SERVER)

    def start(self, *options):
        server = Server(self.work, self.db, *options)
        self.addCleanup(lambda: self.assertEqual(server.stop(), 0, server.text()[-2000:]))
        return server

    def test_metrics_count_a_known_mix_of_requests(self):
        server = self.start()
        events = [make_events(60, seed=i) for i in range(2)]
        for _ in range(2):
            self.assertEqual(server.get("/zomelo/zomelo-host")[0], 200)
        self.assertEqual(server.get("/nowhere")[0], 404)
        for _ in range(3):
            self.assertEqual(len(server.send(1, bytes.fromhex("00000000000000a1"))), 5)
        server.send(2, record_bytes("One", events[0]))
        server.send(2, record_bytes("Two", events[1]))
        server.send(2, record_bytes("Two", events[1], artist="The Band"))  # the same track
        server.send(2, record_bytes("Broken", events[0])[:-5])
        with socket.create_connection((server.address, 5748), timeout=60) as s:
            s.sendall(message(9, b"what"))  # no such message type
            s.recv(1)
        answers = [http(server.address, 8080, "POST", "/identify", body) for body in
                   (identify_body(events[0][10:40]), identify_body(make_events(30, seed=99)),
                    b"{not json")]
        self.assertEqual([status for status, _ in answers], [200, 200, 400])
        self.assertIn('"title":"One"', answers[0][1])

        m = server.metrics()
        wanted = {
            "harkwell_lookups_total": 2,
            'harkwell_queries_total{result="answered"}': 3,
            'harkwell_uploads_total{result="stored"}': 2,
            'harkwell_uploads_total{result="duplicate"}': 1,
            'harkwell_uploads_total{result="malformed_record"}': 1,
            'harkwell_uploads_total{result="store_failure"}': 0,
            'harkwell_identifications_total{result="answered"}': 1,
            'harkwell_identifications_total{result="empty"}': 1,
            'harkwell_identifications_total{result="bad_request"}': 1,
            "harkwell_malformed_messages_total": 1,
            "harkwell_http_requests_refused_total": 1,
            'harkwell_connections_refused_total{reason="timeout"}': 0,
            "harkwell_workers": 2,
            "harkwell_store_up": 1,
            # The scrape's own connection.
            "harkwell_open_connections": 1,
            "harkwell_queued_jobs": 0,
            # The 404 and the malformed message are not measured: they never reach a worker
            # as a request of a kind.
            'harkwell_request_duration_seconds_count{kind="lookup"}': 2,
            'harkwell_request_duration_seconds_count{kind="query"}': 3,
            'harkwell_request_duration_seconds_count{kind="upload"}': 4,
            'harkwell_request_duration_seconds_count{kind="identify"}': 3,
        }
        self.assertEqual({name: m.get(name) for name in wanted}, wanted)
        for kind in ("lookup", "query", "upload", "identify"):
            buckets = sorted((float(le), count) for name, count in m.items()
                             for k, le in re.findall(r'kind="(\w+)",le="([^"]+)"', name)
                             if k == kind and name.startswith("harkwell_request_duration"))
            counts = [count for _, count in buckets]
            self.assertEqual(counts, sorted(counts), kind)  # cumulative
            self.assertEqual(buckets[-1], (float("inf"), wanted[
                f'harkwell_request_duration_seconds_count{{kind="{kind}"}}']), kind)
            self.assertGreater(m[f'harkwell_request_duration_seconds_sum{{kind="{kind}"}}'], 0)

        # The store's counts: PostgreSQL's statistics come a moment after the commit.
        rows = STORE.rows(self.db, "SELECT count(*) FROM event_keys")[0][0]
        for _ in range(100):
            stored = (m.get("harkwell_stored_uploads"), m.get("harkwell_stored_index_rows"))
            if stored == (2, rows):
                break
            time.sleep(0.2)
            m = server.metrics()
        self.assertEqual(stored, (2, rows))

        # SIGUSR1 still prints the counters, as before.
        server.process.send_signal(signal.SIGUSR1)
        for _ in range(100):
            if "refused:" in server.text():
                break
            time.sleep(0.05)
        self.assertIn("accepted: 2 lookups, 3 queries, 2 uploads stored, 1 duplicate uploads,"
                      " 2 identifications", server.text())
        self.assertIn("refused: 1 malformed messages, 1 malformed records, 0 store failures,"
                      " 2 refused HTTP requests", server.text())

    def test_metrics_and_probes_on_a_port_of_their_own(self):
        server = self.start("--metrics-listen", f"{next_address()}:{METRICS_PORT}")
        operations = re.search(r"metrics ([\d.]+):(\d+)", server.text())
        address, port = operations.group(1), int(operations.group(2))
        cases = [  # (address, port, target, status)
            (address, port, "/metrics", 200),
            (address, port, "/healthz", 200),
            (address, port, "/readyz", 200),
            (address, port, "/zomelo/zomelo-host", 404),
            (server.address, 8080, "/zomelo/zomelo-host", 200),
            (server.address, 8080, "/metrics", 404),
            (server.address, 8080, "/healthz", 404),
            (server.address, 8080, "/readyz", 404),
        ]
        for address_, port_, target, status in cases:
            self.assertEqual(http(address_, port_, "GET", target)[0], status, (port_, target))
        self.assertEqual(http(address, port, "POST", "/metrics")[0], 405)
        m = parse_metrics(http(address, port, "GET", "/metrics")[1])
        self.assertEqual(m["harkwell_lookups_total"], 1)
        self.assertEqual(m["harkwell_http_requests_refused_total"], 4)

    def test_health_and_readiness_with_the_store_up_and_down(self):
        server = self.start()
        self.assertEqual(server.get("/healthz"), (200, "serving\n"))
        self.assertEqual(server.get("/readyz"), (200, "ready\n"))
        if STORE.kind != "postgresql":
            return
        STORE.postgres.stop()
        try:
            # The process still serves; its store does not answer.
            self.assertEqual(server.get("/healthz")[0], 200)
            status, text = server.get("/readyz")
            self.assertEqual(status, 503, text)
            self.assertIn("not ready", text)
            m = server.metrics()
            self.assertEqual(m["harkwell_store_up"], 0)
            self.assertNotIn("harkwell_stored_uploads", m)
        finally:
            STORE.postgres.start()
        # Ready again once the database is back: the workers connect again at their next call.
        self.assertEqual(server.get("/readyz"), (200, "ready\n"))
        self.assertEqual(server.metrics()["harkwell_store_up"], 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
