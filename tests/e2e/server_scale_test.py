#!/usr/bin/python3
"""harkwell-server as a service, as processes: two servers on one database taking the same
uploads at once, identification read from another database, the database restarting under a
stream of uploads, and the limits a public server keeps. Each test on its own 127.0.0.x
addresses with its own database.

    server_scale_test.py ENGINE SERVER INSPECT SAMPLE_LIBRARY_SCRIPT [--store sqlite|postgresql]
"""
import concurrent.futures
import ctypes
import json
import os
import random
import re
import resource
import select
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import stores
from engine_fixture import next_address
from server_messages import (identify_body, make_events, message, read_log, record_bytes,
                             spelled, track_id, wait_until_ready)

ENGINE, SERVER, INSPECT, MAKE_SAMPLE = sys.argv[1:5]
del sys.argv[1:5]
STORE = stores.from_arguments(sys.argv)


def setUpModule():
    STORE.start()


def tearDownModule():
    STORE.stop()


class Server:
    """One harkwell-server process on its own address, its log in `work`."""

    def __init__(self, work, db, *options, preexec_fn=None):
        self.address = next_address()
        self.log_path = os.path.join(work, f"server-{self.address}.log")
        self.log = open(self.log_path, "w+")
        self.process = subprocess.Popen(
            [SERVER, "--lookup", f"{self.address}:8080", "--listen", self.address, "--db", db,
             *options], stderr=self.log, preexec_fn=lambda: ended_with_test(preexec_fn))
        self.status = None
        wait_until_ready(self.process, self.log_path)

    def text(self):
        return read_log(self.log_path)

    def stop(self):
        if self.status is None:
            self.process.terminate()
            self.status = self.process.wait(30)
            self.log.close()
        return self.status

    def counters(self, signal_first=True):
        """What the counters said last: on SIGUSR1, or at exit."""
        if signal_first:
            printed = self.text().count("refused:")
            self.process.send_signal(signal.SIGUSR1)
            end = time.time() + 10
            while self.text().count("refused:") == printed and time.time() < end:
                time.sleep(0.02)
        counts = {}
        for kind in ("accepted", "refused"):
            line = [l for l in self.text().splitlines() if f"harkwell-server: {kind}:" in l][-1]
            for number, name in re.findall(r"(\d+) ([a-zA-Z ]+)", line.split(":", 2)[2]):
                counts[name.strip()] = int(number)
        return counts

    def connect(self, port=5748):
        return socket.create_connection((self.address, port), timeout=60)

    def upload(self, record):
        """Sends an upload; True once the server has closed the connection (stored or not)."""
        with self.connect() as s:
            s.sendall(message(2, record))
            return closed(s)

    def query(self, ids):
        """The want bitmap for track IDs (16 hex digits each), or None when refused."""
        reply = b""
        try:
            with self.connect() as s:
                s.sendall(message(1, b"".join(bytes.fromhex(i) for i in ids)))
                while chunk := s.recv(64):
                    reply += chunk
        except (ConnectionResetError, BrokenPipeError):
            return None  # closed at once, before reading the query
        return reply[4:] if len(reply) == 4 + (len(ids) + 7) // 8 else None

    def identify(self, body):
        with self.connect(8080) as s:
            s.sendall(b"POST /identify HTTP/1.1\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
            response = b""
            while chunk := s.recv(65536):
                response += chunk
        head, _, text = response.partition(b"\r\n\r\n")
        return head.split(b" ")[1], json.loads(text)


def ended_with_test(then=None):
    """In a child: SIGTERM when the test process ends, even killed; then `then`."""
    ctypes.CDLL(None).prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG
    if then:
        then()


def closed(s, seconds=30):
    """True when the peer closes `s` within `seconds` (a reset counts)."""
    s.settimeout(seconds)
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def closed_now(s):
    """True when the peer has already closed `s`."""
    readable, _, _ = select.select([s], [], [], 0)
    if not readable:
        return False
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class ServerAtScale(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="harkwell-scale-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.db = STORE.new_database(self.work, SERVER)
        self.servers = []
        self.addCleanup(self.stop_servers)

    def start(self, *options, db=None, preexec_fn=None):
        server = Server(self.work, db or self.db, *options, preexec_fn=preexec_fn)
        self.servers.append(server)
        return server

    def stop_servers(self):
        for server in self.servers:
            self.assertEqual(server.stop(), 0, server.text()[-2000:])

    def stored(self, db=None):
        out = subprocess.run([SERVER, "--list", "--db", db or self.db], capture_output=True,
                             text=True, check=True)
        return [json.loads(line) for line in out.stdout.splitlines()]

    def wait_for_query(self, server):
        """A query answered, once the server has let go of what the test held."""
        for _ in range(100):
            if server.query(["00000000000000a1"]) is not None:
                return
            time.sleep(0.1)
        self.fail("no query answered")

    # --- many servers

    def test_two_servers_take_the_same_tracks_at_once_and_store_each_once(self):
        records = {track_id(f"Track {spelled(i)}"): record_bytes(f"Track {spelled(i)}",
                                                                 make_events(40 + i % 50, seed=i))
                   for i in range(200)}
        a, b = self.start(), self.start()
        sends = [(server, record) for record in records.values() for server in (a, b)]
        random.Random(7).shuffle(sends)
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            self.assertTrue(all(pool.map(lambda send: send[0].upload(send[1]), sends)))

        stored = self.stored()
        self.assertEqual(sorted(u["trackId"] for u in stored), sorted(records))
        events = sum(u["events"] for u in stored)
        self.assertEqual(STORE.rows(self.db, "SELECT count(*) FROM event_keys")[0][0], 4 * events)
        # Both answer identification alike, from the database they share.
        track = track_id(f"Track {spelled(17)}")
        body = identify_body(make_events(40 + 17, seed=17)[10:40])
        answers = [a.identify(body), b.identify(body)]
        self.assertEqual(answers[0], answers[1])
        self.assertEqual(answers[0][1]["matches"][0]["trackId"], track)
        self.assertEqual(a.stop() + b.stop(), 0)
        counts = [a.counters(False), b.counters(False)]
        self.assertEqual(sum(c["uploads stored"] for c in counts), 200)
        self.assertEqual(sum(c["duplicate uploads"] for c in counts), 200)

    def test_identification_reads_the_database_it_is_told_to(self):
        if STORE.kind != "postgresql":
            self.skipTest("a second database for identification is a PostgreSQL URI")
        # The replica stands in for a read replica of the primary: here, another database.
        replica = STORE.new_database(self.work, SERVER)
        primary = self.start("--identify-db", replica)
        events = make_events(80, seed=3)
        self.assertTrue(primary.upload(record_bytes("Song", events)))
        self.assertEqual([u["title"] for u in self.stored()], ["Song"])
        status, answer = primary.identify(identify_body(events[20:50]))
        self.assertEqual((status, answer["matches"]), (b"200", []))
        self.assertTrue(self.start(db=replica).upload(record_bytes("Song", events)))
        status, answer = primary.identify(identify_body(events[20:50]))
        self.assertEqual(answer["matches"][0]["title"], "Song")

    # --- uploaders

    def test_a_record_under_another_tracks_id_leaves_the_track_to_its_own_record(self):
        server = self.start()
        song = track_id("Song")
        # Records sent first under the track's ID with another title, or another artist, are
        # refused: the track stays wanted.
        for squatter in (record_bytes("Junk", make_events(80, seed=5), claimed_id=song),
                         record_bytes("Song", make_events(80, seed=5), artist="Other",
                                      claimed_id=song)):
            self.assertTrue(server.upload(squatter))
        self.assertNotEqual(server.query([song]), b"\0")  # still wanted under policy new
        self.assertEqual(self.stored(), [])
        events = make_events(80, seed=3)
        self.assertTrue(server.upload(record_bytes("Song", events)))
        self.assertEqual(server.query([song]), b"\0")
        self.assertEqual([(u["trackId"], u["title"]) for u in self.stored()], [(song, "Song")])
        status, answer = server.identify(identify_body(events[20:50]))
        self.assertEqual([m["title"] for m in answer["matches"]], ["Song"])
        counts = server.counters()
        self.assertEqual((counts["malformed records"], counts["uploads stored"]), (2, 1))

    def test_a_restarted_database_loses_no_half_upload(self):
        if STORE.kind != "postgresql":
            self.skipTest("the database is a server to restart only with PostgreSQL")
        server = self.start("--workers", "4")
        records = [record_bytes(f"Song {spelled(i)}", make_events(200, seed=i))
                   for i in range(400)]
        done = []
        lock = threading.Lock()

        def send(chunk):
            for record in chunk:
                server.upload(record)
                with lock:
                    done.append(record)

        senders = [threading.Thread(target=send, args=(records[i::6],)) for i in range(6)]
        for thread in senders:
            thread.start()
        while len(done) < 60:
            time.sleep(0.01)
        # Down for a while under the stream, then back.
        STORE.postgres.stop()
        down = len(done)
        while len(done) < min(down + 30, len(records)):
            time.sleep(0.01)
        STORE.postgres.start()
        for thread in senders:
            thread.join()
        # The server connects again: uploads after the restart are stored.
        after = [record_bytes(f"After {spelled(i)}", make_events(50, seed=i)) for i in range(5)]
        for record in after:
            self.assertTrue(server.upload(record))
        titles = {u["title"] for u in self.stored()}
        self.assertLessEqual({f"After {spelled(i)}" for i in range(5)}, titles)
        # Each upload whole or not at all: index rows for every stored upload and no other.
        self.assertEqual(STORE.rows(self.db, "SELECT count(*) FROM uploads u WHERE 4 * u.event_count"
                                    " <> (SELECT count(*) FROM event_keys k WHERE k.upload = u.id)"),
                         [(0,)])
        self.assertEqual(STORE.rows(self.db, "SELECT count(*) FROM event_keys k WHERE NOT EXISTS"
                                    " (SELECT 1 FROM uploads u WHERE u.id = k.upload)"), [(0,)])
        counts = server.counters()
        self.assertGreater(counts["store failures"], 0)
        self.assertEqual(counts["uploads stored"], len(titles))
        self.assertEqual(counts["uploads stored"] + counts["store failures"], len(records) + 5)

    def test_a_peer_that_holds_a_tracks_lock_delays_its_upload_only_a_while(self):
        if STORE.kind != "postgresql":
            self.skipTest("only PostgreSQL stores are shared by servers that lock tracks")
        server = self.start()
        track = track_id("Held")
        record = record_bytes("Held", make_events(60, seed=4))
        lock_key = int(track, 16) - (1 << 64 if int(track, 16) >= 1 << 63 else 0)  # as int8
        # A peer whose machine went away inside its transaction: its connection stays open,
        # holding the track's lock, until the database's keepalive gives up on it (hours).
        peer = subprocess.Popen(
            [os.path.join(STORE.postgres.bin, "psql"), "-X", "-q", "-h", STORE.postgres.root,
             "-U", "postgres", "-d", STORE._name(self.db)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (peer.kill(), peer.wait(), peer.stdout.close()))
        peer.stdin.write(f"BEGIN; SELECT pg_advisory_xact_lock({lock_key});\n"
                         "\\echo locked\n")
        peer.stdin.flush()
        while peer.stdout.readline().strip() != "locked":
            pass
        # The upload fails after the server's lock wait, instead of holding its committer.
        self.assertTrue(server.upload(record))
        self.assertIn("lock timeout", server.text())
        self.assertEqual(self.stored(), [])
        peer.stdin.write("ROLLBACK;\n")
        peer.stdin.close()
        peer.wait(30)
        self.assertEqual(peer.returncode, 0)
        self.assertTrue(server.upload(record))
        self.assertEqual([u["title"] for u in self.stored()], ["Held"])
        counts = server.counters()
        self.assertEqual((counts["store failures"], counts["uploads stored"]), (1, 1))

    def test_a_database_without_the_current_schema_is_refused(self):
        fresh = os.path.join(self.work, "fresh.db")
        if STORE.kind == "postgresql":
            STORE.postgres.create_database("fresh")
            fresh = STORE.postgres.uri("fresh")
            out = subprocess.run([SERVER, "--db", fresh, "--list"], capture_output=True, text=True)
            self.assertEqual(out.returncode, 1)
            self.assertIn("holds no harkwell-server schema; make it first with: harkwell-server"
                          " --db URI --init", out.stderr)
        for _ in range(2):
            out = subprocess.run([SERVER, "--db", fresh, "--init"], capture_output=True, text=True)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn("schema version 4 ready", out.stderr)
        STORE.rows(fresh, "UPDATE schema_version SET version = 5")
        out = subprocess.run([SERVER, "--db", fresh, "--listen", next_address()],
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 1)
        self.assertIn("schema version 5, newer than this server's 4", out.stderr)

    # --- limits

    def test_connections_beyond_the_cap_are_closed_at_once(self):
        server = self.start("--max-connections", "5")
        held = [server.connect() for _ in range(5)]
        time.sleep(0.5)
        extra = server.connect()
        self.assertTrue(closed(extra, 10))
        self.assertFalse(any(closed_now(s) for s in held))
        held[0].close()
        self.wait_for_query(server)
        for s in held[1:] + [extra]:
            s.close()
        self.assertGreaterEqual(server.counters()["over the connection cap"], 1)

    def test_running_out_of_descriptors_does_not_spin(self):
        server = self.start(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (48, 48)))
        self.assertIn("descriptors allow about", server.text())
        held = [server.connect() for _ in range(80)]
        time.sleep(0.5)
        before = cpu_seconds(server.process.pid)
        time.sleep(2)
        # A server looping on EMFILE would use the whole two seconds.
        self.assertLess(cpu_seconds(server.process.pid) - before, 0.5)
        self.assertTrue(any(closed_now(s) for s in held))
        for s in held:
            s.close()
        self.wait_for_query(server)
        self.assertGreaterEqual(server.counters()["over the connection cap"], 1)

    def test_a_client_that_trickles_or_says_nothing_is_dropped(self):
        server = self.start("--timeout", "3")
        silent = server.connect()
        trickle = server.connect()
        query = message(1, bytes(8 * 4))
        sent = 0
        while sent < len(query) and not closed_now(trickle):
            try:
                trickle.send(query[sent:sent + 1])
            except (BrokenPipeError, ConnectionResetError):
                break
            sent += 1
            time.sleep(1)
        # Dropped some seconds after its first byte, though a byte came every second.
        self.assertLess(sent, len(query))
        self.assertGreater(sent, 1)
        self.assertTrue(closed(silent, 15))
        trickle.close()
        silent.close()
        self.assertEqual(server.counters()["timed out"], 2)

    def hold_partial_messages(self, server, count=5):
        """`count` connections, one after the other, each sending the first 20 kB of a 32 kB
        message and waiting; then which of them the server had closed (all are closed after).
        Each holds the room its 20 kB took when read (32 KiB: a 16 KiB read, then the rest)."""
        part = message(2, bytes(32000))[:20000]
        held = []
        for _ in range(count):
            s = server.connect()
            s.sendall(part)
            held.append(s)
            time.sleep(0.3)
        closed = [closed_now(s) for s in held]
        for s in held:
            s.close()
        self.wait_for_query(server)
        return closed

    def test_partial_messages_beyond_the_memory_cap_are_dropped(self):
        server = self.start("--max-held-bytes", "100000")
        self.assertEqual(self.hold_partial_messages(server), [False, False, False, True, True])
        self.assertEqual(server.counters()["over the memory cap"], 2)
        # A header alone holds what came, not the length it claims.
        headers = []
        for _ in range(20):
            s = server.connect()
            s.sendall(message(2, bytes(32000))[:8])
            headers.append(s)
        time.sleep(0.3)
        self.assertFalse(any(closed_now(s) for s in headers))
        for s in headers:
            s.close()
        self.assertEqual(server.counters()["over the memory cap"], 2)

    def test_one_address_holds_at_most_a_quarter_of_the_memory_cap(self):
        # Loopback is a client address like any here: of the 400000 bytes, it may hold 100000.
        server = self.start("--max-held-bytes", "400000", "--rate-loopback")
        self.assertEqual(self.hold_partial_messages(server), [False, False, False, True, True])
        self.assertEqual(server.counters()["over the memory cap"], 2)

    def test_a_request_refused_before_its_body_is_read_gets_its_answer(self):
        server = self.start()
        cases = [  # (what the client sends, whether the server stops reading it)
            (b"POST /identify HTTP/1.1\r\nContent-Length: 600000\r\n\r\n" + bytes(600000), 0),
            (b"POST /identify HTTP/9.9\r\nContent-Length: 300000\r\n\r\n" + bytes(300000), 0),
            (b"POST /identify HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
             + b"30000\r\n" + bytes(0x30000) + b"\r\n0\r\n\r\n", 0),
            # Beyond what is read and dropped: the server closes the connection.
            (b"POST /identify HTTP/1.1\r\nContent-Length: 9000000\r\n\r\n" + bytes(9000000), 1),
        ]
        for request, cut in cases:
            with server.connect(8080) as s:
                response = b""
                try:
                    s.sendall(request)
                    s.shutdown(socket.SHUT_WR)
                    while chunk := s.recv(65536):
                        response += chunk
                except (ConnectionResetError, BrokenPipeError):
                    self.assertTrue(cut, request[:40])
                    continue
                self.assertFalse(cut, request[:40])
                self.assertTrue(response.startswith(b"HTTP/1.1 400 "), (request[:40], response))
                self.assertIn(b'"error"', response)
        self.wait_for_query(server)
        self.assertEqual(server.counters()["refused HTTP requests"], len(cases))

    def test_behind_a_balancer_the_limits_see_the_clients_its_headers_name(self):
        query = message(1, bytes.fromhex("00000000000000a1"))
        v1 = b"PROXY TCP4 %s 192.0.2.1 40000 5748\r\n"
        signature = b"\r\n\r\n\x00\r\nQUIT\n"
        v2_ipv6 = (signature + b"\x21\x21\x00\x24" + socket.inet_pton(socket.AF_INET6, "2001:db8::7")
                   + socket.inet_pton(socket.AF_INET6, "2001:db8::1") + struct.pack(">HH", 40000, 5748))
        v2_local = signature + b"\x20\x00\x00\x00"

        def answered(server, header, port=5748, request=query):
            """Whether the server answered `request` sent after `header`."""
            try:
                with server.connect(port) as s:
                    s.sendall(header + request)
                    reply = b""
                    while chunk := s.recv(4096):
                        reply += chunk
            except (ConnectionResetError, BrokenPipeError):
                return False
            return len(reply) > 0

        # Off by default: a PROXY header is no message.
        plain = self.start()
        self.assertFalse(answered(plain, v1 % b"198.51.100.7"))
        self.assertTrue(answered(plain, b""))
        # The balancer is on loopback, which the rate limit leaves alone; the clients it names
        # are not.
        server = self.start("--proxy-protocol", "--rate", "1", "--rate-burst", "3")
        refused = 0
        for header in (v1 % b"198.51.100.7", v1 % b"198.51.100.8", v2_ipv6):
            start = time.time()
            count = sum(answered(server, header) for _ in range(10))
            self.assertGreaterEqual(count, 3, header)
            self.assertLessEqual(count, 4 + int(time.time() - start), header)
            refused += 10 - count
        self.assertEqual(sum(answered(server, v2_local) for _ in range(10)), 10)
        self.assertTrue(answered(server, b"PROXY UNKNOWN\r\n"))
        lookup = b"GET /zomelo/zomelo-host HTTP/1.1\r\n\r\n"
        self.assertTrue(answered(server, v1 % b"203.0.113.9", 8080, lookup))
        # Without a header, or with a broken one, a connection is closed.
        self.assertFalse(answered(server, b""))
        self.assertFalse(answered(server, v1 % b"198.51.100.999"))
        counts = server.counters()
        self.assertEqual(counts["over the rate limit"], refused)
        self.assertEqual(counts["bad PROXY headers"], 2)
        self.assertEqual(counts["queries"], 30 - refused + 11)

    def test_answers_not_yet_taken_count_against_the_memory_cap(self):
        # A long advertised name makes a long lookup answer.
        name = "a" * 120000
        server = self.start("--max-held-bytes", "200000", "--advertise", name)
        lookup = b"GET /zomelo/zomelo-host HTTP/1.1\r\n\r\n"
        readers = []
        for _ in range(3):
            # Small segments and a small window, as a slow client far away has: the server's
            # socket takes a few segments' worth of the answer, and the server keeps the rest.
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
            s.connect((server.address, 8080))
            s.sendall(lookup)
            readers.append(s)
        time.sleep(0.5)
        # What the answers hold, not yet taken by their slow readers, leaves no room for more.
        partial = server.connect()
        partial.sendall(message(2, bytes(32000))[:20000])
        self.assertTrue(closed(partial, 10))
        for s in readers:
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
            s.close()
            self.assertTrue(answer.endswith(name.encode()))
        self.wait_for_query(server)
        partial = server.connect()
        partial.sendall(message(2, bytes(32000))[:20000])
        time.sleep(0.3)
        self.assertFalse(closed_now(partial))
        partial.close()
        self.assertEqual(server.counters()["over the memory cap"], 1)

    # --- bounded work

    def test_an_identification_over_its_cpu_time_is_refused_whole(self):
        events = make_events(4000, seed=7)
        starved = self.start("--identify-cpu-ms", "1")
        self.assertTrue(starved.upload(record_bytes("Song", events)))
        # The whole record as a query: its lookups alone take more than a millisecond.
        status, answer = starved.identify(identify_body(events))
        self.assertEqual(status, b"503")
        self.assertIn("error", answer)
        self.assertNotIn("matches", answer)
        self.assertIsNotNone(starved.query(["00000000000000a1"]))
        self.assertEqual(starved.counters()["over the work budget"], 1)
        # The default budget is ample for a clip.
        ample = self.start()
        status, answer = ample.identify(identify_body(events[1000:1040]))
        self.assertEqual(status, b"200")
        self.assertEqual([m["trackId"] for m in answer["matches"]], [track_id("Song")])

    def test_a_job_not_answered_in_time_is_abandoned(self):
        if STORE.kind != "sqlite":
            self.skipTest("the test holds the SQLite file's write lock")
        server = self.start("--workers", "1", "--timeout", "1")
        # The only worker waits for the write lock with an upload; a lookup waits behind it,
        # past its time-out, and both are abandoned before the lock is let go.
        holder = sqlite3.connect(self.db, isolation_level=None)
        self.addCleanup(holder.close)
        holder.execute("BEGIN IMMEDIATE")
        with server.connect() as upload:
            upload.sendall(message(2, record_bytes("Late", make_events(30, 5))))
            time.sleep(0.5)
            with server.connect(8080) as lookup:
                lookup.sendall(b"GET /zomelo/zomelo-host HTTP/1.1\r\n\r\n")
                end = time.time() + 10
                while server.text().count("the job is abandoned") < 2 and time.time() < end:
                    time.sleep(0.05)
                holder.execute("ROLLBACK")
                lookup.settimeout(30)
                self.assertEqual(lookup.recv(100), b"")
        counts = server.counters()
        self.assertEqual((counts["timed out"], counts["lookups"]), (2, 0))
        self.assertIsNotNone(server.query(["00000000000000e5"]))

    def test_one_address_holding_many_connections_does_not_shut_out_another(self):
        server = self.start("--max-connections", "24", "--max-connections-per-address", "8",
                            "--rate", "0", "--rate-loopback")
        # One address opens as many connections as the server takes and says nothing.
        hostile = [socket.create_connection((server.address, 5748), timeout=30,
                                            source_address=("127.0.99.1", 0))
                   for _ in range(24)]
        self.addCleanup(lambda: [s.close() for s in hostile])
        time.sleep(0.5)
        self.assertEqual(sum(closed_now(s) for s in hostile), 16)
        self.assertIsNotNone(server.query(["00000000000000a1"]))  # from another address
        counts = server.counters()
        self.assertEqual((counts["over the limit per address"], counts["over the connection cap"]),
                         (16, 0))

    def test_one_address_has_a_few_identifications_under_way_at_once(self):
        if STORE.kind != "sqlite":
            self.skipTest("the test holds the SQLite file's write lock")
        server = self.start("--workers", "1", "--max-identify-per-address", "2",
                            "--rate", "0", "--rate-loopback")
        # The only worker waits for the write lock with an upload, so identifications wait.
        holder = sqlite3.connect(self.db, isolation_level=None)
        self.addCleanup(holder.close)
        holder.execute("BEGIN IMMEDIATE")
        upload = server.connect()
        self.addCleanup(upload.close)
        upload.sendall(message(2, record_bytes("Busy", make_events(30, 6))))
        body = identify_body(make_events(30, 8))
        request = b"POST /identify HTTP/1.1\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)

        def send(source):
            s = socket.create_connection((server.address, 8080), timeout=30,
                                         source_address=(source, 0))
            self.addCleanup(s.close)
            s.sendall(request)
            return s

        waiting = [send("127.0.99.1") for _ in range(2)] + [send("127.0.99.2")]
        time.sleep(0.3)  # read whole before the next
        refused = send("127.0.99.1")
        self.assertTrue(refused.recv(100).startswith(b"HTTP/1.1 503 "))
        self.assertFalse(any(closed_now(s) for s in waiting))
        holder.execute("ROLLBACK")
        for s in waiting:
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 200 "))
        self.assertEqual(server.counters()["over the limit per address"], 1)

    def test_the_rate_limit_per_address(self):
        ids = ["00000000000000a1"]
        # Loopback is left alone unless asked for: the default limit lets all of these through.
        free = self.start()
        self.assertTrue(all(free.query(ids) is not None for _ in range(150)))
        limited = self.start("--rate", "5", "--rate-burst", "5", "--rate-loopback")
        answered = sum(limited.query(ids) is not None for _ in range(20))
        self.assertGreaterEqual(answered, 5)
        self.assertLessEqual(answered, 10)
        self.assertEqual(limited.counters()["over the rate limit"], 20 - answered)
        self.assertEqual(free.counters()["over the rate limit"], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
