#!/usr/bin/python3
"""Identification of what is playing, as processes: a private PulseAudio plays clips into a
null sink while harkwell-inspect identify --listen records its monitor and asks harkwell-server,
which has imported the sample library. Each test on its own 127.0.0.x address.

    listen_test.py SERVER INSPECT
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from engine_fixture import next_address
from sound_server import MONITOR, MUSIC, TRACKS, SoundServer, import_library, room_clip, stop

SERVER, INSPECT = sys.argv[1:3]
del sys.argv[1:3]
CLIP_START, CLIP_SECONDS = 40.3, 14  # seconds into "Third Light"


class Listen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="harkwell-listen-e2e-")
        cls.db = os.path.join(cls.shared, "server.db")
        import_library(SERVER, os.path.join(cls.shared, "sample"), cls.db)
        # Music across a room: reverberant, with pink noise 15 dB below it.
        cls.clip = room_clip(os.path.join(MUSIC, TRACKS[0][0]), CLIP_START,
                             CLIP_SECONDS, 15, os.path.join(cls.shared, "room.wav"), cls.shared)
        cls.sound = SoundServer(os.path.join(cls.shared, "pulse")).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.sound.__exit__()
        shutil.rmtree(cls.shared, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="harkwell-listen-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.address = next_address()
        self.lookup = f"{self.address}:8080"
        self.server = None

    # --- vocabulary

    def start_server(self):
        log_path = os.path.join(self.work, "server.log")
        log = open(log_path, "w")
        self.addCleanup(log.close)
        self.server = subprocess.Popen([SERVER, "--lookup", self.lookup, "--listen", self.address,
                                        "--db", self.db], stderr=log)
        self.addCleanup(self.stop_server)
        for _ in range(200):
            with open(log_path) as f:
                if "ready" in f.read():
                    return
            self.assertIsNone(self.server.poll())
            time.sleep(0.05)
        self.fail("server did not start")

    def stop_server(self):
        self.server.terminate()
        self.assertEqual(self.server.wait(10), 0)

    def play(self):
        player = self.sound.play(self.clip)
        self.addCleanup(stop, player)

    def listen(self, *options, server=None, env=None):
        """Exit status, the JSON line (None without one) and stderr of identify --listen."""
        out = subprocess.run([INSPECT, "identify", "--server", server or self.lookup, "--listen",
                              *options], capture_output=True, text=True, timeout=60,
                             env=env or self.sound.env)
        lines = out.stdout.splitlines()
        self.assertLessEqual(len(lines), 1, out.stdout)
        return out.returncode, json.loads(lines[0]) if lines else None, out.stderr

    # --- tests

    def test_what_plays_is_identified_before_the_time_is_up(self):
        self.start_server()
        self.play()
        status, line, errors = self.listen("12", "--source", MONITOR)
        self.assertEqual(status, 0, errors)
        self.assertEqual(line["source"], MONITOR)
        self.assertTrue(line["matches"], line)
        best = line["matches"][0]
        self.assertEqual((best["title"], best["artist"]), ("Third Light", "Warzone 2100 Project"))
        self.assertGreaterEqual(best["confidence"], 0.9)
        # The listener joins the clip somewhere after its start, and well before its end.
        self.assertGreater(best["offset"], CLIP_START - 0.1)
        self.assertLess(best["offset"], CLIP_START + CLIP_SECONDS - line["seconds"])
        self.assertLess(line["seconds"], 12)

    def test_silence_is_told_and_nothing_is_asked(self):
        self.start_server()
        status, line, errors = self.listen("2")  # the default source: the sink's monitor
        self.assertEqual((status, line), (1, None))
        self.assertIn("silence", errors)
        with open(os.path.join(self.work, "server.log")) as f:
            self.assertNotIn("identify", f.read())

    def test_what_cannot_be_recorded_or_asked_is_told(self):
        with socket.socket() as unused:
            unused.bind((self.address, 0))
            closed = f"{self.address}:{unused.getsockname()[1]}"
        no_sound_server = dict(self.sound.env,
                               PULSE_SERVER="unix:" + os.path.join(self.work, "nothing"))
        cases = [  # (options, environment, what stderr says)
            (["3"], no_sound_server, "no sound server is running"),
            (["3", "--source", "microphone"], None, "no sound input named 'microphone'"),
            (["3", "--source", MONITOR], None, f"cannot reach the identification service at "
                                               f"{closed}"),
        ]
        self.play()
        for options, env, message in cases:
            status, line, errors = self.listen(*options, server=closed, env=env)
            self.assertEqual((status, line), (1, None), options)
            self.assertIn(message, errors, options)

    def test_bad_arguments_are_refused(self):
        for options in (["31"], ["0"], ["ten"], ["3", "file.mp3"]):
            status, line, errors = self.listen(*options)
            self.assertEqual(status, 2, options)
            self.assertIsNone(line, options)


if __name__ == "__main__":
    unittest.main(verbosity=2)
