#!/usr/bin/python3
"""The engine ended abnormally in the middle of a track, by a crash inside the decoder or by
SIGKILL, and what the next runs make of it. The faults come from a small library preloaded into
the engine by these tests only.

    engine_crash_test.py ENGINE SERVER SAMPLE_LIBRARY_SCRIPT FAULT_LIBRARY
"""
import glob
import json
import os
import resource
import shutil
import signal
import sys
import unittest

from engine_fixture import SampleLibraryTestCase, tagged_copy, walk_order

ENGINE, SERVER, MAKE_SAMPLE, FAULT_LIBRARY = sys.argv[1:5]
del sys.argv[1:5]
IN_PROGRESS = "com.ashgrove.zomelo.harkwell.inprogress"
CRASHING = "01 Trackone.mp3"


class EngineCrash(SampleLibraryTestCase):
    engine = ENGINE
    server_program = SERVER
    make_sample = MAKE_SAMPLE

    @classmethod
    def setUpClass(cls):
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # the crashes leave no core files
        super().setUpClass()

    def add_tracks(self, *names):
        for name in names:
            shutil.copy(os.path.join(self.sample_dir, name), self.music)

    def start_faulty_engine(self, fault="crash", faulty_file=CRASHING):
        asan = os.environ.get("ASAN_OPTIONS", "")
        return self.start_engine(LD_PRELOAD=FAULT_LIBRARY, HARKWELL_TEST_CRASH_FILE=faulty_file,
                                 HARKWELL_TEST_FAULT=fault,
                                 # the sanitizer's runtime need not come first in the list
                                 ASAN_OPTIONS=asan + (":" if asan else "") +
                                 "verify_asan_link_order=0")

    def in_progress(self):
        return os.path.exists(self.caches_file(IN_PROGRESS))

    def test_a_track_that_crashes_the_decoder_twice_is_passed_over(self):
        self.add_tracks(CRASHING, "02 Tracktwo.m4a")
        self.start_server()
        for attempt in (1, 2):  # once is no proof: the track is tried again
            self.assertNotEqual(self.start_faulty_engine().wait(120), 0, attempt)
            self.assertTrue(self.in_progress(), attempt)
            self.assertNotIn(self.log()[-1], ("Harkwell done", "Harkwell stopped"))
        # The decoder would crash again, but the track is no longer analysed.
        self.assertEqual(self.start_faulty_engine().wait(120), 0)
        passed = [l for l in self.log() if l.startswith("passed over")]
        self.assertEqual(passed, [f"passed over {self.music}/{CRASHING}: "
                                  "the engine ended twice while analysing it"])
        self.assertEqual(self.log()[-1], "Harkwell done")
        self.assertFalse(self.in_progress())
        self.assertEqual([r["title"] for r in self.stored()], ["Second Movement"])
        self.assertEqual(len(self.cache()), 16)  # both tracks are cached: neither is asked again
        queries = self.server_text().count("query of")
        self.run_engine()
        self.assertEqual(self.server_text().count("query of"), queries)

    def test_a_track_killed_once_is_analysed_again_and_nothing_is_left_behind(self):
        self.add_tracks(CRASHING)
        self.start_server()
        engine = self.start_faulty_engine("stall")
        fd_folder = f"/proc/{engine.pid}/fd"

        def record_file():
            for fd in glob.glob(fd_folder + "/*"):
                try:
                    target = os.readlink(fd)
                except OSError:
                    continue
                if target.startswith("/tmp/harkwell-hws-"):
                    return target
            return None
        self.assertTrue(self.wait_for(lambda: record_file() is not None, 180))
        record = record_file()
        self.assertTrue(self.in_progress())
        engine.send_signal(signal.SIGKILL)
        engine.wait()
        self.assertTrue(os.path.exists(record))
        self.run_engine()
        self.assertFalse(os.path.exists(record))  # the killed engine's temporary record
        self.assertFalse(self.in_progress())
        self.assertEqual([l for l in self.log() if l.startswith(("analyzed", "passed"))],
                         ["analyzed: Warzone 2100 Project - Track One Theme"])
        self.assertEqual(self.log()[-1], "Harkwell done")
        self.assertEqual(len(self.stored()), 1)

    def test_tracks_uploaded_before_a_kill_are_not_asked_about_again(self):
        """SIGKILL right after an upload, while another track's analysis is still under way."""
        uploaded, stalled = walk_order(os.path.join(self.music, "Album"), 2)
        tagged_copy(os.path.join(self.sample_dir, CRASHING), uploaded, "Uploaded", seconds=61)
        tagged_copy(os.path.join(self.sample_dir, "06 Untitled.mp3"), stalled, "Stalled",
                    seconds=61)
        self.start_server(policy="all")
        engine = self.start_faulty_engine("stall", os.path.basename(stalled))
        status = os.path.join(self.runtime, "harkwell", "engine-status.json")

        def fingerprinted():
            try:
                with open(status) as f:
                    return json.load(f)["counts"]["fingerprinted"]
            except (OSError, ValueError, KeyError):
                return 0
        # The run counts a track as fingerprinted once its upload is done and recorded.
        self.assertTrue(self.wait_for(lambda: fingerprinted() > 0, 180), self.engine_stderr())
        engine.send_signal(signal.SIGKILL)
        engine.wait()
        self.assertEqual([r["title"] for r in self.stored()], ["Uploaded"])
        with open(self.caches_file(IN_PROGRESS), "rb") as f:
            self.assertIn(stalled.encode(), f.read())  # its analysis was under way
        self.run_engine()
        # Only the track whose analysis the kill ended is asked about again.
        self.assertEqual([l for l in self.server_text().splitlines() if "query of" in l],
                         ["harkwell-server: query of 2 IDs", "harkwell-server: query of 1 IDs"])
        self.assertEqual(sorted(r["title"] for r in self.stored()), ["Stalled", "Uploaded"])
        self.assertNotIn("duplicate", self.server_text())
        self.assertEqual(self.log()[-1], "Harkwell done")


if __name__ == "__main__":
    unittest.main(verbosity=2)
