#!/usr/bin/python3
"""Song identification as processes: harkwell-server takes records from the engine, from an
older database and from --import, and harkwell-inspect identify finds clips of them. Each test
on its own 127.0.0.x address with its own temporary home folder and database.

    identify_test.py ENGINE SERVER INSPECT SAMPLE_LIBRARY_SCRIPT [--store sqlite|postgresql]
"""
import json
import os
import pty
import random
import re
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import stores
from engine_fixture import id3v23_file, next_address, tagged_copy, walk_order

ENGINE, SERVER, INSPECT, MAKE_SAMPLE = sys.argv[1:5]
del sys.argv[1:5]
STORE = stores.from_arguments(sys.argv)
MUSIC = "/usr/share/games/warzone2100/music"
# Sample offsets of the clips: none is a multiple of 1024.
CLIPS = [  # (sample file, start in samples at 44.1 kHz, seconds, ffmpeg encoding, suffix)
    ("01 Trackone.mp3", 1034441, 10, ["-c:a", "aac", "-b:a", "128k"], ".m4a"),
    ("02 Tracktwo.m4a", 1367543, 10, ["-ac", "1", "-ar", "22050", "-c:a", "libmp3lame",
                                      "-b:a", "64k"], ".mp3"),
    ("03 Trackthree.aiff", 544446, 10, ["-ar", "48000", "-c:a", "pcm_s16le"], ".wav"),
]
TITLES = {"01 Trackone.mp3": "Track One Theme", "02 Tracktwo.m4a": "Second Movement",
          "03 Trackthree.aiff": "Third Light"}


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


def rms_db(path):
    """The RMS level of a file in dB, as FFmpeg's astats measures it."""
    err = subprocess.run(["ffmpeg", "-nostdin", "-i", path, "-af",
                          "astats=measure_overall=RMS_level:measure_perchannel=none", "-f",
                          "null", "-"], capture_output=True, text=True).stderr
    return float(re.findall(r"RMS level dB: (-?[\d.]+)", err)[-1])


def setUpModule():
    STORE.start()


def tearDownModule():
    STORE.stop()


class Identify(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="harkwell-identify-e2e-")
        cls.sample_dir = os.path.join(cls.shared, "sample")
        subprocess.run([MAKE_SAMPLE, cls.sample_dir], check=True)
        # Clips of the uploaded tracks, re-encoded, and of music never uploaded.
        cls.clips = []
        for name, start, seconds, encoding, suffix in CLIPS:
            path = os.path.join(cls.shared, f"clip of {name}{suffix}")
            ffmpeg("-i", os.path.join(cls.sample_dir, name), "-af",
                   f"atrim=start_sample={start}:end_sample={start + seconds * 44100}",
                   *encoding, path)
            cls.clips.append((path, TITLES[name], start / 44100))
        cls.unknown = [os.path.join(cls.shared, "never uploaded 1.mp3"),
                       os.path.join(cls.shared, "never uploaded 2.wav")]
        ffmpeg("-ss", "20.5", "-t", "10", "-i",
               f"{MUSIC}/albums/legacy_soundtrack/track4.opus", "-c:a", "libmp3lame",
               cls.unknown[0])
        ffmpeg("-ss", "30.25", "-t", "10", "-i", os.path.join(cls.sample_dir, "04 At 48 kHz.mp3"),
               cls.unknown[1])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="harkwell-identify-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.home = os.path.join(self.work, "home")
        self.runtime = os.path.join(self.work, "run")
        os.makedirs(os.path.join(self.home, "Music"))
        os.makedirs(self.runtime, mode=0o700)
        self.address = next_address()
        self.lookup = f"{self.address}:8080"
        self.db = STORE.new_database(self.work, SERVER)
        self.server = None
        self.addCleanup(self.stop_server)

    # --- vocabulary

    def start_server(self, *options):
        self.server_log = open(os.path.join(self.work, "server.log"), "a+")
        self.server = subprocess.Popen([SERVER, "--lookup", self.lookup, "--listen", self.address,
                                        "--db", self.db, *options], stderr=self.server_log)
        for _ in range(200):
            if self.server_text().count("ready") > getattr(self, "starts", 0):
                self.starts = getattr(self, "starts", 0) + 1
                return
            self.assertIsNone(self.server.poll(), self.server_text())
            time.sleep(0.05)
        self.fail("server did not start: " + self.server_text())

    def stop_server(self):
        if self.server is not None:
            self.server.terminate()
            self.assertEqual(self.server.wait(10), 0)
            self.server = None
            self.server_log.close()

    def server_text(self):
        with open(os.path.join(self.work, "server.log")) as f:
            return f.read()

    def import_lines(self, text):
        """The progress lines of --import in what it wrote to a log or a pipe, each checked
        whole: a carriage return would run them together. (A sanitizer's report may follow.)"""
        progress = (r"harkwell-server: import: \d+ of \d+ files, \d+ stored,"
                    r" \d+ already stored, \d+ passed over, \d+ failed")
        self.assertNotIn("\r", text)
        lines = [line for line in text.split("\n") if line.startswith("harkwell-server: import: ")]
        self.assertTrue(lines, text)
        for line in lines:
            self.assertRegex(line, f"^{progress}$")
        return lines

    def upload(self, record, source):
        """Uploads a record from the address `source` as the engine does, and waits until the
        server has taken it (it closes the connection once the record is stored or refused)."""
        with socket.create_connection((self.address, 5748), timeout=10,
                                      source_address=(source, 0)) as s:
            s.sendall(struct.pack(">HBBI", 0x5142, 1, 2, len(record)) + record)
            s.shutdown(socket.SHUT_WR)
            self.assertEqual(s.recv(1), b"")

    def run_engine(self):
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.runtime,
                   HARKWELL_LOOKUP_HOST=self.lookup)
        env.pop("DISPLAY", None)
        engine = subprocess.run([ENGINE], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=300)
        self.assertEqual(engine.returncode, 0)

    def identify(self, *paths, server=None):
        out = subprocess.run([INSPECT, "identify", "--server", server or self.lookup, *paths],
                             capture_output=True, text=True, timeout=120)
        return out.returncode, [json.loads(line) for line in out.stdout.splitlines()], out.stderr

    def stored(self):
        out = subprocess.run([SERVER, "--list", "--db", self.db], capture_output=True, text=True,
                             check=True)
        return [json.loads(line) for line in out.stdout.splitlines()]

    def track_ids(self):
        return {upload["title"]: upload["trackId"] for upload in self.stored()}

    def record_of(self, name):
        """The record the engine uploads for a sample track."""
        out = os.path.join(self.work, name + ".hws")
        subprocess.run([INSPECT, "fingerprint", os.path.join(self.sample_dir, name), "--record",
                        out], check=True)
        with open(out, "rb") as f:
            return f.read()

    def index_rows(self, where="true"):
        return STORE.rows(self.db, f"SELECT count(*) FROM event_keys WHERE {where}")[0][0]

    def assert_identified(self, clips=None, confirmed=True):
        """Every clip of an uploaded track is found at its place, confirmed or not as said;
        unknown music is not."""
        clips = clips or self.clips
        ids = self.track_ids()
        status, lines, errors = self.identify(*[c[0] for c in clips], *self.unknown)
        self.assertEqual(status, 0, errors)
        self.assertEqual([line["path"] for line in lines], [c[0] for c in clips] + self.unknown)
        for (path, title, offset), line in zip(clips, lines):
            self.assertTrue(line["matches"], f"{path} not identified")
            best = line["matches"][0]
            self.assertEqual((best["trackId"], best["title"]), (ids[title], title), path)
            self.assertAlmostEqual(best["offset"], offset, delta=0.1, msg=path)
            self.assertGreater(best["score"], 0, path)
            self.assertIs(best["confirmed"], confirmed, path)
        for line in lines[len(clips):]:
            self.assertEqual(line["matches"], [], line["path"])

    def clip(self, source, start, seconds, snr, out):
        """`seconds` of `source` from sample `start`, with pink noise `snr` dB below its level
        (both measured as RMS; None: no noise)."""
        cut = os.path.join(self.work, "cut.wav")
        ffmpeg("-i", source, "-af",
               f"atrim=start_sample={start}:end_sample={start + int(seconds * 44100)}", cut)
        if snr is None:
            os.replace(cut, out)
            return out
        noise = os.path.join(self.work, "noise.wav")
        ffmpeg("-f", "lavfi", "-i",
               f"anoisesrc=color=pink:seed=7:sample_rate=44100:duration={seconds}", noise)
        gain = rms_db(cut) - snr - rms_db(noise)
        ffmpeg("-i", cut, "-i", noise, "-filter_complex",
               f"[1]volume={gain:.2f}dB[n];[0][n]amix=inputs=2:normalize=0:duration=first",
               out)
        return out

    def http(self, request, read=True):
        """The raw response to raw request bytes on the HTTP port."""
        host, port = self.lookup.split(":")
        with socket.create_connection((host, int(port)), timeout=10) as s:
            s.sendall(request)
            if not read:
                return b""
            s.shutdown(socket.SHUT_WR)
            response = b""
            while chunk := s.recv(65536):
                response += chunk
            return response

    # --- tests

    def test_clips_of_tracks_the_engine_uploaded_are_identified(self):
        for name in os.listdir(self.sample_dir):
            shutil.copy(os.path.join(self.sample_dir, name), os.path.join(self.home, "Music"))
        self.start_server()
        self.run_engine()
        self.assertEqual(self.server_text().count("stored "), 3)
        # An engine's upload is its record alone: its clips are found by their events.
        self.assertEqual(STORE.rows(self.db, "SELECT count(*) FROM pair_keys")[0][0], 0)
        self.assert_identified()
        # One engine on the server's machine and the operator's --import, as a self-hoster has
        # them: the engine's records are confirmed, and neither asks for those tracks again.
        out = subprocess.run([SERVER, "--db", self.db, "--import", self.sample_dir],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("0 stored, 3 already stored", self.import_lines(out.stderr)[-1])
        # The whole track, uploaded as AIFF, asked as a file in another container.
        whole = os.path.join(self.work, "whole.m4a")
        ffmpeg("-i", os.path.join(self.sample_dir, "03 Trackthree.aiff"), "-c:a", "aac", whole)
        status, lines, _ = self.identify(whole)
        self.assertEqual(lines[0]["matches"][0]["title"], "Third Light")
        self.assertAlmostEqual(lines[0]["matches"][0]["offset"], 0.0, delta=0.1)

    def test_an_older_database_is_indexed_once_and_the_index_survives_a_restart(self):
        if STORE.kind != "sqlite":
            self.skipTest("PostgreSQL databases start at the current schema")
        # The uploads table as the server kept it before the index, with the engine's records.
        with sqlite3.connect(self.db) as db:
            db.executescript(
                "CREATE TABLE uploads (id INTEGER PRIMARY KEY, track_id TEXT NOT NULL,"
                " analyser TEXT, tag_kind TEXT, title TEXT, artist TEXT, composer TEXT,"
                " album TEXT, genre TEXT, year TEXT, track_number TEXT, cddb_ids TEXT,"
                " duration TEXT, events TEXT NOT NULL, record BLOB NOT NULL,"
                " received TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));"
                "CREATE INDEX uploads_track ON uploads (track_id);")
            for name, title in TITLES.items():
                record = self.record_of(name)
                db.execute("INSERT INTO uploads (track_id, title, artist, events, record)"
                           " VALUES (?, ?, 'Warzone 2100 Project', '[]', ?)",
                           (record[:8].hex(), title, record))
        self.start_server()
        self.assertIn("indexing the records stored before the index", self.server_text())
        rows = self.index_rows()
        self.assertGreater(rows, 0)
        self.assert_identified()
        self.stop_server()
        self.start_server()
        self.assertEqual(self.server_text().count("indexing"), 1)
        self.assertEqual(self.index_rows(), rows)
        self.assert_identified(self.clips[:1])

    def test_a_junk_record_first_leaves_the_track_to_the_genuine_engine(self):
        """A client uploads random events under a track's own artist, title and ID before the
        engine has analysed it: the engine, from another address, is still asked for it, clips
        of the track name it (unconfirmed: one source each), and once a second source's record
        agrees, confirmed. Loopback is untrusted here, so that addresses of 127/8 are sources
        like any other."""
        for name in TITLES:
            shutil.copy(os.path.join(self.sample_dir, name), os.path.join(self.home, "Music"))
        self.start_server("--untrusted-loopback")
        genuine = self.record_of("03 Trackthree.aiff")
        marker = b"D\tBinary\t1.0\n"
        noise = random.Random(7)
        junk = (genuine[:genuine.index(marker) + len(marker)] +
                b"".join(bytes([12] + [noise.randrange(256) for _ in range(4)])
                         for _ in range(2000)) + b"\x00\nHWS Complete\n")
        self.upload(junk, self.address)
        self.assertIn(f"Third Light), 2000 events, from {self.address}\n", self.server_text())
        self.run_engine()  # from 127.0.0.1
        self.assertEqual(self.server_text().count(", from 127.0.0.1\n"), 3, self.server_text())
        self.assertEqual(sorted(r["title"] for r in self.stored()),
                         ["Second Movement", "Third Light", "Third Light", "Track One Theme"])
        self.assert_identified(confirmed=False)
        # The engine's record of the track from a third address: the two agree.
        self.upload(genuine, next_address())
        self.assertIn("confirmed " + genuine[:8].hex(), self.server_text())
        self.assert_identified(self.clips[2:], confirmed=True)
        self.assert_identified(self.clips[:2], confirmed=False)
        self.assertEqual([r["confirmed"] for r in self.stored() if r["events"] == 2000], [False])

    def test_a_database_of_the_schema_before_sources_answers_as_before(self):
        """Uploads stored before sources were kept count as confirmed: the records here came
        from an address the server does not trust, then the database is taken back to its
        schema before sources and upgraded."""
        self.start_server("--untrusted-loopback")
        for name in TITLES:
            self.upload(self.record_of(name), self.address)
        self.assert_identified(confirmed=False)
        self.stop_server()
        for statement in ["ALTER TABLE uploads DROP COLUMN source",
                          "ALTER TABLE uploads DROP COLUMN confirmed",
                          "DROP TABLE pair_keys",
                          "UPDATE schema_version SET version = 2"]:
            STORE.rows(self.db, statement)
        if STORE.kind == "postgresql":
            out = subprocess.run([SERVER, "--db", self.db, "--init"], capture_output=True,
                                 text=True, timeout=60)
            self.assertEqual(out.returncode, 0, out.stderr)
        self.start_server("--untrusted-loopback")
        self.assertEqual(STORE.rows(self.db, "SELECT max(version) FROM schema_version"), [(4,)])
        self.assertEqual({(r["source"], r["confirmed"]) for r in self.stored()}, {("", True)})
        self.assert_identified()

    def test_an_upload_the_store_refuses_leaves_no_index_rows(self):
        self.start_server()
        records = [self.record_of(name) for name in TITLES]
        # The index refuses every row of the second upload, after its upload row went in.
        STORE.refuse_index_rows(self.db, "NEW.upload = 2")

        def upload(record):
            with socket.create_connection((self.address, 5748), timeout=10) as s:
                s.sendall(struct.pack(">HBBI", 0x5142, 1, 2, len(record)) + record)
            time.sleep(0.3)

        upload(records[0])
        upload(records[1])
        self.assertIn("rejected: not stored:", self.server_text())
        stored = self.stored()
        self.assertEqual([upload["title"] for upload in stored], ["Track One Theme"])
        self.assertEqual(self.index_rows("upload <> 1"), 0)
        self.assertEqual(self.index_rows(), 4 * stored[0]["events"])
        status, lines, _ = self.identify(self.clips[1][0])
        self.assertEqual(lines[0]["matches"], [])
        STORE.allow_index_rows(self.db)
        upload(records[1])
        self.assertEqual(sorted(self.track_ids()), ["Second Movement", "Track One Theme"])
        self.assert_identified(self.clips[:2])

    def test_import_stores_what_the_engine_would_upload(self):
        out = subprocess.run([SERVER, "--db", self.db, "--import", self.sample_dir],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stderr)
        # Standard error is a pipe here: whole progress lines, the summary last.
        self.assertEqual(self.import_lines(out.stderr)[-1],
                         "harkwell-server: import: 6 of 6 files, 3 stored, 0 already stored,"
                         " 3 passed over, 0 failed")
        stored = STORE.records(self.db)
        self.assertEqual(stored, {title: self.record_of(name) for name, title in TITLES.items()})
        # Importing again finds every track stored.
        out = subprocess.run([SERVER, "--db", self.db, "--import",
                              os.path.join(self.sample_dir, "01 Trackone.mp3")],
                             capture_output=True, text=True, timeout=60)
        self.assertIn("1 of 1 files, 0 stored, 1 already stored", out.stderr)
        self.start_server()
        self.assert_identified()

    def test_import_stores_a_track_from_the_first_copy_that_gives_a_record(self):
        """Copies tagged alike in both walk orders: a copy passed over (48 kHz) leaves its track
        to the next copy instead of hiding it."""
        sample = lambda name: os.path.join(self.sample_dir, name)
        at_48k, at_44k = sample("04 At 48 kHz.mp3"), sample("01 Trackone.mp3")
        folder = os.path.join(self.work, "copies")
        os.makedirs(folder)
        for title, sources in {"Skipped Copy First": (at_48k, at_44k),
                               "Analysable Copy First": (at_44k, at_48k)}.items():
            copies = walk_order(os.path.join(folder, title), len(sources))
            for source, copy in zip(sources, copies):
                tagged_copy(source, copy, title, seconds=61)
        out = subprocess.run([SERVER, "--db", self.db, "--import", folder],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(self.import_lines(out.stderr)[-1],
                         "harkwell-server: import: 4 of 4 files, 2 stored, 1 already stored,"
                         " 1 passed over, 0 failed")
        self.assertEqual(sorted(r["title"] for r in self.stored()),
                         ["Analysable Copy First", "Skipped Copy First"])

    def test_import_progress_on_a_terminal_and_in_a_log(self):
        """A terminal shows one progress line rewritten in place; a log or a pipe gets whole
        lines and the summary at the end."""
        folder = os.path.join(self.work, "tags only")
        os.makedirs(folder)
        id3v23_file(os.path.join(folder, "a.mp3"), "Band", "Song")  # passed over: no audio
        command = [SERVER, "--db", self.db, "--import", folder]
        summary = ("harkwell-server: import: 1 of 1 files, 0 stored, 0 already stored,"
                   " 1 passed over, 0 failed")
        with open(os.path.join(self.work, "import.log"), "w+") as log:
            self.assertEqual(subprocess.run(command, stderr=log, timeout=60).returncode, 0)
            log.seek(0)
            text = log.read()
        self.assertEqual(self.import_lines(text)[-1], summary)

        primary, secondary = pty.openpty()
        importer = subprocess.Popen(command, stderr=secondary)
        os.close(secondary)
        shown = b""
        try:
            while chunk := os.read(primary, 4096):
                shown += chunk
        except OSError:  # the terminal's far end is closed
            pass
        os.close(primary)
        self.assertEqual(importer.wait(60), 0)
        # One line, ended by the summary (the terminal turns "\n" into "\r\n").
        line = shown.decode().split("\n")[0]
        self.assertTrue(line.startswith("\rharkwell-server: import: "), line)
        self.assertTrue(line.endswith("\r" + summary + "\r"), line)

    def test_hostile_requests_get_a_400_and_the_server_goes_on(self):
        self.start_server()
        bad_bodies = [b"", b"{", b"[[1,2,3,4,5]]", b'{"events": [[1, 2, 3, 4, 256]]}',
                      b'{"events": ' + b"[" * 50000 + b"]" * 50000 + b"}",
                      b'{"events": [' + b",".join([b"[1,2,3,4,5]"] * 5000) + b"]}",
                      b'{"events": "\xff\xfe"}']
        for body in bad_bodies:
            response = self.http(b"POST /identify HTTP/1.1\r\nContent-Length: %d\r\n\r\n%s"
                                 % (len(body), body))
            self.assertTrue(response.startswith(b"HTTP/1.1 400 "), (body[:40], response[:80]))
            self.assertIn(b'"error"', response)
        heads = [b"POST /identify HTTP/1.1\r\nContent-Length: 600000\r\n\r\n",
                 b"POST /identify HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                 b"POST /identify HTTP/9.9\r\n\r\n",
                 b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\n\r\n"]
        for head in heads:
            self.assertTrue(self.http(head).startswith(b"HTTP/1.1 400 "), head[:40])
        self.assertTrue(self.http(b"GET /identify HTTP/1.1\r\n\r\n").startswith(b"HTTP/1.1 405 "))
        # A body cut short by the client, and a client gone before the answer.
        self.http(b"POST /identify HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"events\"")
        self.http(b"POST /identify HTTP/1.1\r\nContent-Length: 16\r\n\r\n{\"events\": []}", read=False)
        self.assertIsNone(self.server.poll())
        lookup = self.http(b"GET /zomelo/zomelo-host HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(lookup.endswith(b"\r\n\r\n" + self.address.encode()), lookup)
        status, lines, _ = self.identify(self.clips[0][0])
        self.assertEqual((status, lines[0]["matches"]), (0, []))

    def test_noisy_and_short_clips_off_the_hop_grid(self):
        """Clips as a phone hears them: pink noise at 10 dB, a 3 s clip, a 5 s clip with noise,
        none starting on the 1024-sample grid; music never stored, noisy or short, gives
        nothing."""
        out = subprocess.run([SERVER, "--db", self.db, "--import", self.sample_dir],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.start_server()
        ids = self.track_ids()

        sample = lambda name: os.path.join(self.sample_dir, name)
        cases = [  # (source, start sample, seconds, SNR dB or None, title)
            (sample("02 Tracktwo.m4a"), 661501, 10, 10, "Second Movement"),
            (sample("01 Trackone.mp3"), 1500007, 3, None, "Track One Theme"),
            (sample("03 Trackthree.aiff"), 2205555, 5, 15, "Third Light"),
        ]
        clips = [self.clip(src, start, secs, snr, os.path.join(self.work, f"clip{i}.wav"))
                 for i, (src, start, secs, snr, _) in enumerate(cases)]
        never = f"{MUSIC}/albums/legacy_soundtrack/track4.opus"
        unknown = [self.clip(never, 400003, 10, 10, os.path.join(self.work, "never-noisy.wav")),
                   self.clip(never, 900001, 3, None, os.path.join(self.work, "never-short.wav"))]
        status, lines, errors = self.identify(*clips, *unknown)
        self.assertEqual(status, 0, errors)
        for (source, start, seconds, snr, title), line in zip(cases, lines):
            self.assertTrue(line["matches"], f"{title} {seconds} s at {snr} dB not identified")
            best = line["matches"][0]
            self.assertEqual((best["trackId"], best["title"]), (ids[title], title))
            self.assertAlmostEqual(best["offset"], start / 44100, delta=0.1)
            self.assertGreater(best["confidence"], 0.5)
            self.assertLessEqual(best["confidence"], 1.0)
        for line in lines[len(cases):]:
            self.assertEqual(line["matches"], [], line["path"])

    def test_imported_tracks_are_found_under_loud_noise_by_their_peak_pairs(self):
        """Pink noise as loud as the music: the engine's fingerprint of the clip is mostly
        gone, but --import kept the peak pairs of each track's audio, and those find it. Tracks
        the engine uploaded carry no pairs."""
        out = subprocess.run([SERVER, "--db", self.db, "--import", self.sample_dir],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertGreater(STORE.rows(self.db, "SELECT count(*) FROM pair_keys")[0][0], 1000)
        self.start_server()
        ids = self.track_ids()
        sample = lambda name: os.path.join(self.sample_dir, name)
        cases = [  # (source, start sample, title)
            (sample("02 Tracktwo.m4a"), 882011, "Second Movement"),
            (sample("03 Trackthree.aiff"), 1323333, "Third Light"),
        ]
        clips = [self.clip(src, start, 10, 0, os.path.join(self.work, f"loud{i}.wav"))
                 for i, (src, start, _) in enumerate(cases)]
        never = self.clip(f"{MUSIC}/albums/legacy_soundtrack/track4.opus", 600007, 10, 0,
                          os.path.join(self.work, "never-loud.wav"))
        status, lines, errors = self.identify(*clips, never)
        self.assertEqual(status, 0, errors)
        for (source, start, title), line in zip(cases, lines):
            self.assertTrue(line["matches"], f"{title} at 0 dB not identified")
            best = line["matches"][0]
            self.assertEqual((best["trackId"], best["title"]), (ids[title], title))
            self.assertAlmostEqual(best["offset"], start / 44100, delta=0.1)
        self.assertEqual(lines[-1]["matches"], [])

    def test_one_recording_under_several_track_ids_is_answered_under_all(self):
        """The album track, a best-of and a remaster: the same audio under three tags. A clip
        of it names all three, and another track not at all."""
        library = os.path.join(self.work, "library")
        os.makedirs(library)
        source = os.path.join(self.sample_dir, "01 Trackone.mp3")
        for title in ("Track One Theme", "Track One Theme (Best Of)", "Track One (Remastered)"):
            ffmpeg("-i", source, "-c", "copy", "-id3v2_version", "3", "-metadata",
                   f"title={title}", os.path.join(library, title + ".mp3"))
        shutil.copy(os.path.join(self.sample_dir, "03 Trackthree.aiff"), library)
        out = subprocess.run([SERVER, "--db", self.db, "--import", library],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.start_server()
        ids = self.track_ids()
        self.assertEqual(len(ids), 4)
        status, lines, errors = self.identify(self.clips[0][0])
        self.assertEqual(status, 0, errors)
        answered = [m["title"] for m in lines[0]["matches"]]
        self.assertEqual(sorted(answered), ["Track One (Remastered)", "Track One Theme",
                                            "Track One Theme (Best Of)"])
        for match in lines[0]["matches"]:
            self.assertEqual(match["trackId"], ids[match["title"]])
            self.assertAlmostEqual(match["offset"], self.clips[0][2], delta=0.1)

    def test_inspect_reports_what_it_could_not_do(self):
        self.start_server()
        broken = os.path.join(self.work, "broken.mp3")
        with open(broken, "wb") as f:
            f.write(b"not audio at all")
        status, lines, errors = self.identify(broken, self.clips[0][0])
        self.assertEqual(status, 1)
        self.assertEqual([line["path"] for line in lines], [self.clips[0][0]])
        self.assertIn(f"{broken}: no audio", errors)
        with socket.socket() as unused:
            unused.bind((self.address, 0))
            port = unused.getsockname()[1]
        status, lines, errors = self.identify(self.clips[0][0], server=f"{self.address}:{port}")
        self.assertEqual((status, lines), (1, []))
        self.assertIn("cannot ask the server", errors)


if __name__ == "__main__":
    unittest.main(verbosity=2)
