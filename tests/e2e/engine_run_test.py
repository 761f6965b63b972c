#!/usr/bin/python3
"""The engine bundle against harkwell-server on loopback, each test on its own 127.0.0.x address
with its own temporary home folder and database.

    engine_run_test.py ENGINE SERVER INSPECT SAMPLE_LIBRARY_SCRIPT [--store sqlite|postgresql]
"""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

import stores
from engine_fixture import (ENGINE_SIGNATURE, SampleLibraryTestCase, id3v23_file, tagged_copy,
                            walk_order)

ENGINE, SERVER, INSPECT, MAKE_SAMPLE = sys.argv[1:5]
del sys.argv[1:5]
STORE = stores.from_arguments(sys.argv)


def setUpModule():
    STORE.start()


def tearDownModule():
    STORE.stop()


class EngineRun(SampleLibraryTestCase):
    engine = ENGINE
    server_program = SERVER
    make_sample = MAKE_SAMPLE

    def setUp(self):
        super().setUp()
        self.db = STORE.new_database(self.work, SERVER)

    # --- tests

    def test_empty_folder_looks_up_but_asks_nothing(self):
        self.start_server()
        self.run_engine()
        self.assertEqual(self.log(), ["Harkwell started",
                                      f"looking for files at {self.home}/Music", "Harkwell done"])
        self.assertIn("advertising", self.server_text())
        self.assertNotIn("query", self.server_text())

    def test_sample_library_is_analysed_stored_and_not_asked_again(self):
        music = os.path.join(self.home, "Music")
        for name in os.listdir(self.sample_dir):
            shutil.copy(os.path.join(self.sample_dir, name), music)
        self.start_server()
        self.run_engine()
        log = self.log()
        analyzed = sorted(line for line in log if line.startswith("analyzed: "))
        self.assertEqual(analyzed, ["analyzed: Warzone 2100 Project - Second Movement",
                                    "analyzed: Warzone 2100 Project - Third Light",
                                    "analyzed: Warzone 2100 Project - Track One Theme"])
        self.assertEqual(log[-1], "Harkwell done")
        stored = self.stored()
        self.assertEqual(sorted(r["title"] for r in stored),
                         ["Second Movement", "Third Light", "Track One Theme"])
        # Byte for byte what harkwell-inspect writes for the same file.
        expected = os.path.join(self.work, "expected.hws")
        subprocess.run([INSPECT, "fingerprint", os.path.join(music, "01 Trackone.mp3"),
                        "--record", expected], check=True)
        with open(expected, "rb") as f:
            expected_bytes = f.read()
        self.assertEqual(STORE.records(self.db)["Track One Theme"], expected_bytes)
        self.assertEqual(len(self.cache()), 8 * 5)  # every asked ID, wanted or not
        # Analysed side by side, the tracks are still uploaded, logged and cached in the
        # batch's order.
        uploads = STORE.rows(self.db, "SELECT track_id, title FROM uploads ORDER BY id")
        self.assertEqual([title for _, title in uploads],
                         [l.split(" - ", 1)[1] for l in log if l.startswith("analyzed: ")])
        cached = self.cache().hex()
        cached = [cached[i:i + 16] for i in range(0, len(cached), 16)]
        uploaded = [track_id.lower() for track_id, _ in uploads]
        self.assertEqual([i for i in cached if i in uploaded], uploaded)
        queries = self.server_text().count("query of")
        self.run_engine()
        self.assertEqual(self.server_text().count("query of"), queries)  # a second run asks nothing
        self.assertEqual(len(self.stored()), 3)

    def test_batches_of_128(self):
        for count, queries in ((128, ["query of 128 IDs"]), (129, ["query of 128 IDs", "query of 1 IDs"])):
            with self.subTest(count=count):
                self.setUp()
                for i in range(count):
                    id3v23_file(os.path.join(self.home, "Music", f"t{i}.mp3"), "Band", f"Song {chr(65 + i % 26)}{chr(65 + i // 26)}")
                self.start_server(policy="none")
                self.run_engine()
                self.assertEqual([l for l in self.server_text().splitlines() if "query of" in l],
                                 [f"harkwell-server: {q}" for q in queries])
                self.assertEqual(len(self.cache()), 8 * count)  # all cached, no job ran
                self.assertFalse(any(l.startswith("analyzed") for l in self.log()))
                self.assertEqual(self.log()[-1], "Harkwell done")
                self.stop_server()

    def test_sigterm_during_the_run_stops_it_cleanly(self):
        id3v23_file(os.path.join(self.home, "Music", "a.mp3"), "Band", "Song")
        self.start_server()
        engine = self.start_engine()
        self.assertTrue(self.wait_for(lambda: any("looking for files" in l for l in self.log())))
        engine.send_signal(signal.SIGTERM)
        self.assertEqual(engine.wait(20), 0)
        self.assertEqual(self.log()[-1], "Harkwell stopped")
        self.assertEqual(len(self.cache()) % 8, 0)

    def test_a_second_engine_stops_at_once(self):
        self.start_server()
        first = self.start_engine()
        self.assertTrue(self.wait_for(lambda: any("looking for files" in l for l in self.log())))
        start = time.time()
        second = self.start_engine()
        self.assertEqual(second.wait(20), 0)
        self.assertLess(time.time() - start, 5)
        self.assertEqual(self.log()[-2:], ["Harkwell started", "Harkwell stopped"])
        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(20), 0)

    def test_a_rescan_message_restarts_the_walk_with_the_new_folder(self):
        other = os.path.join(self.work, "Other")
        os.makedirs(other)
        self.start_server()
        engine = self.start_engine()
        socket_path = os.path.join(self.runtime, "harkwell", ENGINE_SIGNATURE.hex() + ".sock")
        self.assertTrue(self.wait_for(lambda: os.path.exists(socket_path) and
                                      any("looking for files" in l for l in self.log())))
        self.set_search_path(other)
        self.send_message(b"BREK", b"HUP ")
        self.assertEqual(engine.wait(60), 0)
        self.assertEqual(self.log(), ["Harkwell started",
                                      f"looking for files at {self.home}/Music",
                                      f"looking for files at {other}", "Harkwell done"])

    def test_failures_of_the_servers_end_the_run_as_stopped(self):
        id3v23_file(os.path.join(self.home, "Music", "a.mp3"), "Band", "Song")

        cases = {
            "lookup answers 404": (b"HTTP/1.1 404 Not Found\r\n\r\nno", None),
            "server closes early": (f"HTTP/1.1 200 OK\r\n\r\n{self.address}".encode(), b""),
            "malformed reply": (f"HTTP/1.1 200 OK\r\n\r\n{self.address}".encode(), b"QB\x01\x01\x00"),
        }
        for name, (lookup_answer, query_answer) in cases.items():
            with self.subTest(name):
                listeners = [self.serve_canned(8080, lookup_answer)]
                if query_answer is not None:
                    listeners.append(self.serve_canned(5748, query_answer))
                self.run_engine()
                self.assertEqual(self.log()[-1], "Harkwell stopped", name)
                for listener in listeners:
                    listener.close()

    def test_link_loops_give_one_visit_and_a_copy_is_asked_about_too(self):
        track = os.path.join(self.music, "01 Trackone.mp3")
        shutil.copy(os.path.join(self.sample_dir, "01 Trackone.mp3"), track)
        os.symlink(".", os.path.join(self.music, "a"))
        os.symlink(".", os.path.join(self.music, "b"))
        other = os.path.join(self.work, "Other")
        os.makedirs(other)
        shutil.copy(track, os.path.join(other, "copy.mp3"))  # the same tags: the same track ID
        os.symlink(other, os.path.join(self.music, "other"))
        self.start_server()
        self.run_engine()
        self.assertEqual([l for l in self.server_text().splitlines() if "query of" in l],
                         ["harkwell-server: query of 2 IDs"])
        # Both copies are wanted and uploaded; the server keeps the first of the track.
        self.assertEqual(len(self.stored()), 1)
        self.assertEqual([l for l in self.log() if l.startswith("analyzed")],
                         ["analyzed: Warzone 2100 Project - Track One Theme"] * 2)
        self.assertEqual(self.log()[-1], "Harkwell done")

    def test_each_copy_of_a_track_in_one_batch_is_asked_about_and_analysed(self):
        """Pairs of copies tagged alike, each pair in a folder of its own, in both walk orders:
        a copy the analysis passes over (48 kHz) hides no other copy."""
        if STORE.kind == "postgresql":
            self.skipTest("the engine's side of a batch: one store is enough")
        sample = lambda name: os.path.join(self.sample_dir, name)
        at_48k, at_44k, other_44k = (sample("04 At 48 kHz.mp3"), sample("01 Trackone.mp3"),
                                     sample("06 Untitled.mp3"))
        pairs = {"Skipped Copy First": (at_48k, at_44k),
                 "Analysable Copy First": (at_44k, at_48k),
                 "Two Analysable Copies": (at_44k, other_44k)}
        for title, sources in pairs.items():
            copies = walk_order(os.path.join(self.music, title), len(sources))
            for source, copy in zip(sources, copies):
                tagged_copy(source, copy, title, seconds=61)
        self.start_server(policy="all")
        self.run_engine()
        self.assertEqual(self.log()[-1], "Harkwell done")
        self.assertEqual([l for l in self.server_text().splitlines() if "query of" in l],
                         ["harkwell-server: query of 6 IDs"])
        # Every copy uploaded is stored: the two analysable copies differ in their audio.
        stored = self.stored()
        self.assertEqual(sorted(r["title"] for r in stored),
                         ["Analysable Copy First", "Skipped Copy First", "Two Analysable Copies",
                          "Two Analysable Copies"])
        self.assertEqual(sorted(l for l in self.log() if l.startswith("analyzed")),
                         [f"analyzed: Copy Band - {title}" for title in
                          ("Analysable Copy First", "Skipped Copy First", "Two Analysable Copies",
                           "Two Analysable Copies")])
        # The cache holds every asked copy's ID: each track's ID once per copy.
        cache = self.cache().hex()
        cached = sorted(cache[i:i + 16] for i in range(0, len(cache), 16))
        self.assertEqual(cached, sorted(list({r["trackId"].lower() for r in stored}) * 2))

    def test_a_lost_display_counts_as_an_idle_user(self):
        ready_read, ready_write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(ready_write), "-nolisten", "tcp"],
                                pass_fds=[ready_write], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: xvfb.poll() is None and (xvfb.kill(), xvfb.wait()))
        os.close(ready_write)
        with os.fdopen(ready_read) as ready:
            display = ":" + ready.readline().strip()  # written once it takes connections
        self.assertNotEqual(display, ":")
        self.start_server()
        engine = self.start_engine(DISPLAY=display)
        # The gate sleeps through its first ten calls: the engine now waits for a quiet user.
        self.assertTrue(self.wait_for(self.scanning))
        xvfb.kill()
        xvfb.wait()
        self.assertEqual(engine.wait(60), 0, self.engine_stderr())
        self.assertEqual(self.log()[-1], "Harkwell done")


if __name__ == "__main__":
    unittest.main(verbosity=2)
