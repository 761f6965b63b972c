#!/usr/bin/python3
"""The engine against servers that misbehave: small servers written here that accept and never
answer, dribble their answers, send without end, close in the middle or never read. Whatever
they do, a stop request (SIGTERM or the quit message) ends the engine within two seconds with
the stopped line and status 0, and the cache holds whole records only. Each test has its own
127.0.0.x address and temporary home.

    hostile_server_test.py ENGINE SAMPLE_LIBRARY_SCRIPT
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

from engine_fixture import SampleLibraryTestCase, id3v23_file

ENGINE, MAKE_SAMPLE = sys.argv[1:3]
del sys.argv[1:3]
# The engine must end within 2 s of a stop request; the bound leaves room for a loaded machine
# and the sanitizers' checks at exit. The faults it keeps out held the engine 9 s or more.
STOP_BOUND = 5


class Hostile:
    """A server on (address, port) that hands each connection to `behave(conn, hostile)` on a
    thread of its own; `engaged` is set once a connection met its misbehaviour."""

    def __init__(self, address, port, behave):
        self.behave = behave
        self.engaged = threading.Event()
        self.over = threading.Event()
        self.listener = socket.socket()
        try:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind((address, port))
            self.listener.listen(8)
        except OSError:
            self.listener.close()
            raise
        self.connections = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.over.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(conn)
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        try:
            self.behave(conn, self)
        except OSError:
            pass

    def pause(self, seconds):
        """Sleeps unless the test is over; False once it is."""
        return not self.over.wait(seconds)

    def close(self):
        self.over.set()
        self.listener.close()
        for conn in self.connections:
            try:
                conn.close()
            except OSError:
                pass


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


# --- lookup hosts

def lookup_answer(body):
    def behave(conn, hostile):
        conn.recv(4096)
        conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n" + body)
        conn.close()
    return behave


def lookup_silent(conn, hostile):
    conn.recv(4096)
    hostile.engaged.set()
    while hostile.pause(0.1):
        pass


def lookup_dribbles(conn, hostile):
    conn.recv(4096)
    conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n")
    hostile.engaged.set()
    while hostile.pause(2):
        conn.sendall(b"x")  # a byte every two seconds: each receive succeeds


def lookup_endless(conn, hostile):
    conn.recv(4096)
    conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n")
    hostile.engaged.set()
    while not hostile.over.is_set():
        conn.sendall(b"x" * 4096)


# --- analysis servers: (what a query meets, what an upload meets)

def analysis_server(on_query, on_upload):
    def behave(conn, hostile):
        magic, version, kind, length = struct.unpack(">HBBI", read_exactly(conn, 8))
        if kind == 1:
            on_query(conn, hostile, length // 8)
        else:
            on_upload(conn, hostile, length)
    return behave


def reply_all(n):
    return b"QB\x01\x81" + b"\xff" * ((n + 7) // 8)


def query_wants_all(conn, hostile, n):
    read_exactly(conn, 8 * n)
    conn.sendall(reply_all(n))
    conn.close()


def query_silent(conn, hostile, n):
    read_exactly(conn, 8 * n)
    hostile.engaged.set()
    while hostile.pause(0.1):
        pass


def query_dribbles(conn, hostile, n):
    read_exactly(conn, 8 * n)
    hostile.engaged.set()
    for byte in reply_all(n):
        if not hostile.pause(2):
            return
        conn.sendall(bytes([byte]))


def upload_closes_midway(conn, hostile, length):
    conn.recv(100)
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # a reset
    conn.close()
    hostile.engaged.set()


def upload_never_read(conn, hostile, length):
    hostile.engaged.set()
    while hostile.pause(0.1):
        pass


class HostileServers(SampleLibraryTestCase):
    engine = ENGINE
    make_sample = MAKE_SAMPLE

    def serve(self, port, behave):
        hostile = Hostile(self.address, port, behave)
        self.addCleanup(hostile.close)
        return hostile

    def wanted_tracks(self, count):
        """`count` analysable tracks of distinct IDs: one sample track under several titles."""
        names = ["Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel"]
        for name in names[:count]:
            path = os.path.join(self.music, f"{name}.mp3")
            shutil.copy(os.path.join(self.sample_dir, "01 Trackone.mp3"), path)
            subprocess.run(["id3v2", "-t", f"Take {name}", path], check=True)

    def stop_while_engaged(self, hostile, how="signal"):
        """Starts the engine, stops it once `hostile` has met it, and checks the orderly end."""
        engine = self.start_engine()
        self.assertTrue(hostile.engaged.wait(180), f"the engine never met the server: {self.log()}")
        time.sleep(0.5)  # into the wait the server holds it in
        start = time.time()
        if how == "signal":
            engine.send_signal(signal.SIGTERM)
        else:
            self.send_message(b"aevt", b"quit")
        try:
            status = engine.wait(STOP_BOUND)
        except subprocess.TimeoutExpired:
            self.fail(f"the engine did not stop within {STOP_BOUND} s")
        print(f"  stopped in {time.time() - start:.2f} s", file=sys.stderr)
        self.assertEqual(status, 0)
        self.assertEqual(self.log()[-1], "Harkwell stopped", self.log())
        self.assertEqual(len(self.cache()) % 8, 0)  # whole records only
        return engine

    def test_lookup_hosts(self):
        for name, behave in (("silent", lookup_silent), ("dribbling", lookup_dribbles),
                             ("endless body", lookup_endless)):
            with self.subTest(name):
                self.setUp()
                hostile = self.serve(8080, behave)
                self.stop_while_engaged(hostile)
                self.assertEqual(self.log(), ["Harkwell started", "Harkwell stopped"])
                self.doCleanups()

    def test_query_servers(self):
        for name, on_query, how in (("silent", query_silent, "signal"),
                                    ("dribbling", query_dribbles, "signal"),
                                    ("silent, quit message", query_silent, "message")):
            with self.subTest(name):
                self.setUp()
                id3v23_file(os.path.join(self.music, "a.mp3"), "Band", "Song")
                self.serve(8080, lookup_answer(self.address.encode()))
                hostile = self.serve(5748, analysis_server(on_query, upload_never_read))
                self.stop_while_engaged(hostile, how)
                self.assertEqual(self.cache(), b"")  # the batch was never answered
                self.doCleanups()

    def test_upload_servers(self):
        for name, on_upload in (("closes mid-upload", upload_closes_midway),
                                ("never reads", upload_never_read)):
            with self.subTest(name):
                self.setUp()
                self.wanted_tracks(6)
                self.serve(8080, lookup_answer(self.address.encode()))
                hostile = self.serve(5748, analysis_server(query_wants_all, on_upload))
                self.stop_while_engaged(hostile)
                self.doCleanups()


if __name__ == "__main__":
    unittest.main(verbosity=2)
