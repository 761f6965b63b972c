#!/usr/bin/python3
"""The engine's status file through runs against harkwell-server and against failing servers:
the phases in order, the counts against what the log and the server saw, and the reason of each
kind of stop.

    engine_status_test.py ENGINE SERVER SAMPLE_LIBRARY_SCRIPT
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

from engine_fixture import SampleLibraryTestCase, id3v23_file

ENGINE, SERVER, MAKE_SAMPLE = sys.argv[1:4]
del sys.argv[1:4]

# The run's phases in the order they can follow one another; "waiting" may come between any two.
ORDER = ["looking-up", "scanning", "asking", "fingerprinting", "scanning", "done"]


def is_in_order(phases):
    """Whether `phases` (waiting left out) follows ORDER, each phase possibly seen many times
    and some not seen at all; after fingerprinting the next batch may scan and ask again."""
    position = 0
    for phase in phases:
        allowed = [i for i in range(position, len(ORDER)) if ORDER[i] == phase]
        if not allowed and phase in ("scanning", "asking", "fingerprinting") and position >= 3:
            allowed = [ORDER.index(phase, 1)]  # a later batch
        if not allowed:
            return False
        position = allowed[0]
    return True


class StatusWatcher:
    """Reads the status file every few milliseconds and keeps every distinct state it saw."""

    def __init__(self, path):
        self.path = path
        self.seen = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set():
            status = read_status(self.path)
            if status is not None and (not self.seen or status != self.seen[-1]):
                self.seen.append(status)
            time.sleep(0.005)

    def stop(self):
        self._stop.set()
        self._thread.join()

    def phases(self):
        phases = []
        for status in self.seen:
            if not phases or phases[-1] != status["phase"]:
                phases.append(status["phase"])
        return phases


def read_status(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


class EngineStatus(SampleLibraryTestCase):
    engine = ENGINE
    server_program = SERVER
    make_sample = MAKE_SAMPLE

    def status_path(self):
        return os.path.join(self.runtime, "harkwell", "engine-status.json")

    def status(self):
        return read_status(self.status_path())

    def test_a_run_publishes_its_phases_in_order_and_the_counts_it_reached(self):
        for name in os.listdir(self.sample_dir):
            shutil.copy(os.path.join(self.sample_dir, name), self.music)
        self.start_server()
        watcher = StatusWatcher(self.status_path())
        try:
            engine = self.start_engine()
            self.assertEqual(engine.wait(180), 0)
        finally:
            watcher.stop()
        phases = watcher.phases()
        self.assertTrue(is_in_order([p for p in phases if p != "waiting"]), phases)
        for phase in ("waiting", "fingerprinting", "done"):  # waiting: the gate's first ten seconds
            self.assertIn(phase, phases)
        self.assertEqual(phases[-1], "done")
        titles = {"Track One Theme", "Second Movement", "Third Light"}
        # The wanted tracks that turn out not to be analysable are shown while they are tried.
        tried = titles | {"Menu at Forty-eight", "Short Excerpt"}
        for status in watcher.seen:
            self.assertEqual(status["pid"], engine.pid)
            if status["phase"] == "fingerprinting" and "track" in status:  # shown when known
                self.assertEqual(status["track"]["artist"], "Warzone 2100 Project")
                self.assertIn(status["track"]["title"], tried)
        self.assertTrue(any(s.get("track", {}).get("title") in titles for s in watcher.seen))

        final = self.status()
        analyzed = [line for line in self.log() if line.startswith("analyzed: ")]
        # Six files; the placeholder title has no identity; the 48 kHz and the 30 s tracks are
        # wanted but passed over.
        self.assertEqual(final["counts"], {"filesSeen": 6, "audioFiles": 6, "asked": 5, "wanted": 5,
                                           "fingerprinted": len(analyzed), "known": 0,
                                           "passedOver": 2})
        self.assertEqual(len(analyzed), 3)
        self.assertEqual(len(self.stored()), 3)
        self.assertEqual(final["folder"], self.music)
        self.assertNotIn("track", final)
        self.assertNotIn("reason", final)

        self.run_engine(timeout=180)  # everything is known now
        self.assertEqual(self.status()["counts"]["known"], 5)
        self.assertEqual(self.status()["counts"]["asked"], 0)
        self.assertEqual(self.status()["phase"], "done")

    def test_each_kind_of_stop_says_why(self):
        named = "names the test's address"
        cases = [
            ("nothing listens for the lookup", None, None,
             "the analysis server could not be reached"),
            ("the lookup answers 404", b"HTTP/1.1 404 Not Found\r\n\r\nno", None,
             "the web host did not name an analysis server"),
            ("the analysis server closes at once", named, b"",
             "the analysis server did not answer"),
            ("nobody listens on the analysis port", named, None,
             "the analysis server could not be reached"),
        ]
        id3v23_file(os.path.join(self.music, "a.mp3"), "Band", "Song")
        for name, lookup_answer, query_answer, reason in cases:
            with self.subTest(name):
                self.setUp()
                id3v23_file(os.path.join(self.music, "a.mp3"), "Band", "Song")
                if lookup_answer == named:
                    lookup_answer = f"HTTP/1.1 200 OK\r\n\r\n{self.address}".encode()
                if lookup_answer is not None:
                    self.serve_canned(8080, lookup_answer)
                if query_answer is not None:
                    self.serve_canned(5748, query_answer)
                started = time.time()
                self.run_engine(timeout=60)
                status = self.status()
                self.assertEqual(status["phase"], "stopped", name)
                self.assertEqual(status["reason"], reason, name)
                self.assertGreaterEqual(status["changed"], int(started) - 1)

        with self.subTest("the cache cannot be opened"):
            self.setUp()
            os.makedirs(self.caches_file("com.ashgrove.zomelo.harkwell.cache"))
            self.run_engine(timeout=60)
            self.assertEqual(self.status()["reason"], "the analysis cache could not be opened")

    def test_a_stop_request_and_a_second_engine(self):
        id3v23_file(os.path.join(self.music, "a.mp3"), "Band", "Song")
        self.start_server()
        first = self.start_engine()
        self.assertTrue(self.wait_for(lambda: (self.status() or {}).get("phase") == "waiting"))
        # A second engine finds the cache locked: the running engine's status stays.
        second = self.start_engine()
        self.assertEqual(second.wait(30), 0)
        self.assertEqual(self.status()["pid"], first.pid)
        self.assertNotEqual(self.status()["phase"], "stopped")
        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(30), 0)
        self.assertEqual(self.status()["phase"], "stopped")
        self.assertEqual(self.status()["reason"], "stopped by you")
        # With no engine alive, one that finds the cache locked says so: here the lock is held
        # by another program.
        with open(self.caches_file("com.ashgrove.zomelo.harkwell.cache"), "ab") as cache:
            holder = subprocess.Popen(
                [sys.executable, "-c",
                 "import fcntl, sys, time; f = open(sys.argv[1], 'ab');"
                 " fcntl.lockf(f, fcntl.LOCK_EX); print('locked', flush=True); time.sleep(60)",
                 cache.name], stdout=subprocess.PIPE)
            self.addCleanup(lambda: (holder.kill(), holder.wait()))
            self.assertEqual(holder.stdout.readline(), b"locked\n")
            self.run_engine(timeout=30)
            self.assertEqual(self.status()["reason"], "another Harkwell Engine is running")


if __name__ == "__main__":
    unittest.main(verbosity=2)
