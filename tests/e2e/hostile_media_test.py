#!/usr/bin/python3
"""Media files as a hostile world makes them, through harkwell-inspect and through one engine run
against harkwell-server on loopback (its own 127.0.0.x address, temporary home folder): no
crash, no hang, and a truthful result for each. The files are made here by ffmpeg.

    hostile_media_test.py ENGINE SERVER INSPECT
"""
import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

from engine_fixture import next_address

ENGINE, SERVER, INSPECT = sys.argv[1:4]
del sys.argv[1:4]
RATE = 44100
HOP = 1024
EVENT_FRAMES = 104  # an event is reported this many hops after it opens

# Tone bursts of changing pitch twice a second: events open all through the track, so an
# analysis that stopped early shows in its last event.
BURSTS = "aevalsrc=0.5*sin(2*PI*(300+200*mod(floor(t*2)\\,7))*t)*lt(mod(t\\,0.5)\\,0.12):s={rate}:d={seconds}"


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *arguments], check=True)


def mp3(path, seconds, title, channels=2, rate=RATE, extra=()):
    """Tone bursts as an MP3 with an ID3v2.3 tag that the engine accepts."""
    ffmpeg("-f", "lavfi", "-i", BURSTS.format(rate=rate, seconds=seconds), "-ac", str(channels),
           *extra, "-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "3",
           "-metadata", "artist=Hostile Media", "-metadata", f"title={title}",
           "-metadata", "album=Test Album", "-metadata", "genre=Rock", path)


def m4a(path, seconds, title):
    ffmpeg("-f", "lavfi", "-i", BURSTS.format(rate=RATE, seconds=seconds), "-ac", "2",
           "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", path)
    subprocess.run(["AtomicParsley", path, "--title", title, "--artist", "Hostile Media",
                    "--album", "Test Album", "--genre", "Rock", "--overWrite"],
                   check=True, stdout=subprocess.DEVNULL)


def join(path, parts):
    with open(path, "wb") as out:
        for part in parts:
            with open(part, "rb") as f:
                out.write(f.read())


def packets(path):
    """(offset, size) of each audio packet, as ffprobe finds them."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                          "packet=pos,size", "-of", "csv=p=0", path],
                         capture_output=True, check=True, text=True).stdout
    found = []
    for line in out.splitlines():
        fields = line.split(",")
        if len(fields) >= 2 and fields[0].isdigit() and fields[1].isdigit():
            found.append((int(fields[1]), int(fields[0])))
    return found


def damage(path, offset, count, byte=None, seed=5):
    r = random.Random(seed)
    with open(path, "r+b") as f:
        f.seek(0, 2)
        count = min(count, f.tell() - offset)
        f.seek(offset)
        f.write(bytes(byte if byte is not None else r.randrange(256) for _ in range(count)))


def decoded_frames(path):
    """Sample frames of ffmpeg's own decoding at 44.1 kHz."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-f", "s16le", "-ac",
                          "1", "-ar", str(RATE), "-"], capture_output=True).stdout
    return len(out) // 2


class HostileMedia(unittest.TestCase):
    # name -> what a truthful reading of it is:
    #   "whole": analysed to its end (result 0, events up to the end), uploaded by the engine
    #   "short": its true length is under the engine's 61 s: result 0, length as decoded, no upload
    #   "fails": a non-zero result, no upload
    #   "refused": not opened at all (result -1, rate 0), no upload
    cases = {}

    @classmethod
    def setUpClass(cls):
        cls.made = tempfile.mkdtemp(prefix="harkwell-hostile-")
        d = lambda name: os.path.join(cls.made, name)
        parts = cls.made + "/parts"
        os.makedirs(parts)
        p = lambda name: os.path.join(parts, name)

        # Channel layout changes both ways; the tag of the first part describes the file.
        mp3(p("stereo-a.mp3"), 25, "Stereo Mono Stereo")
        mp3(p("mono-a.mp3"), 25, "Mono Stereo Mono", channels=1)
        mp3(p("stereo.mp3"), 25, "untagged part", extra=("-write_id3v2", "0"))
        mp3(p("mono.mp3"), 25, "untagged part", channels=1, extra=("-write_id3v2", "0"))
        join(d("stereo-mono-stereo.mp3"), [p("stereo-a.mp3"), p("mono.mp3"), p("stereo.mp3")])
        join(d("mono-stereo-mono.mp3"), [p("mono-a.mp3"), p("stereo.mp3"), p("mono.mp3")])
        # A rate change inside an MP3: 44.1 kHz, then 48 kHz.
        mp3(p("at44.mp3"), 35, "Rate Change")
        mp3(p("at48.mp3"), 35, "untagged part", rate=48000, extra=("-write_id3v2", "0"))
        join(d("rate-change.mp3"), [p("at44.mp3"), p("at48.mp3")])
        # VBR without a Xing header: 5 s of silence and 20 s of noise; the bit rate of the first
        # frames once made it look 71 s long.
        ffmpeg("-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo:d=5", "-f", "lavfi", "-i",
               "anoisesrc=r=44100:d=20:a=0.3:seed=9", "-filter_complex",
               "[0][1]concat=n=2:v=0:a=1", "-ac", "2", "-c:a", "libmp3lame", "-q:a", "2",
               "-write_xing", "0", "-id3v2_version", "3", "-metadata", "artist=Hostile Media",
               "-metadata", "title=Variable Rate", "-metadata", "album=Test Album",
               "-metadata", "genre=Rock", d("vbr-no-xing.mp3"))
        # Cut in half: the Xing header still claims 150 s.
        mp3(p("whole.mp3"), 150, "Cut In Half")
        with open(p("whole.mp3"), "rb") as f:
            whole = f.read()
        with open(d("cut-in-half.mp3"), "wb") as f:
            f.write(whole[:len(whole) // 2])
        # One damaged packet in the middle, and damage that lasts.
        m4a(d("damaged-packet.m4a"), 70, "Damaged AAC")
        offset, size = packets(d("damaged-packet.m4a"))[1500]
        damage(d("damaged-packet.m4a"), offset, size, byte=0xFF)
        mp3(d("damaged-packet.mp3"), 70, "Damaged MP3")
        offset, size = packets(d("damaged-packet.mp3"))[1300]
        damage(d("damaged-packet.mp3"), offset, size)
        m4a(d("ruined.m4a"), 70, "Ruined AAC")
        offset, _ = packets(d("ruined.m4a"))[1500]
        damage(d("ruined.m4a"), offset, 1 << 30)
        # Named like tracks, but no audio: empty, a FIFO without a writer, a directory.
        open(d("empty.mp3"), "wb").close()
        os.mkfifo(d("fifo.mp3"))
        os.mkdir(d("folder.m4a"))
        # A playlist would have the decoder read what it names.
        with open(d("playlist.mp3"), "w") as f:
            f.write(f"#EXTM3U\n#EXT-X-TARGETDURATION:80\n#EXTINF:70,\nfile:{d('good.mp3')}\n"
                    "#EXT-X-ENDLIST\n")
        mp3(d("good.mp3"), 70, "Good Track")
        shutil.rmtree(parts)

        cls.cases = {
            "stereo-mono-stereo.mp3": "whole", "mono-stereo-mono.mp3": "whole",
            "rate-change.mp3": "whole", "vbr-no-xing.mp3": "short", "cut-in-half.mp3": "whole",
            "damaged-packet.m4a": "whole", "damaged-packet.mp3": "whole", "ruined.m4a": "fails",
            "empty.mp3": "refused", "fifo.mp3": "refused", "folder.m4a": "refused",
            "playlist.mp3": "refused",
            "good.mp3": "whole",
        }
        cls.titles = {
            "stereo-mono-stereo.mp3": "Stereo Mono Stereo", "mono-stereo-mono.mp3": "Mono Stereo Mono",
            "rate-change.mp3": "Rate Change", "cut-in-half.mp3": "Cut In Half",
            "damaged-packet.m4a": "Damaged AAC", "damaged-packet.mp3": "Damaged MP3",
            "good.mp3": "Good Track",
        }

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.made, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.made, name)

    def fingerprint(self, name, *more):
        """harkwell-inspect fingerprint of one file: its JSON line and exit status."""
        run = subprocess.run([INSPECT, "fingerprint", self.path(name), *more],
                             capture_output=True, text=True, timeout=120)
        self.assertIn(run.returncode, (0, 1), f"{name}: {run.stderr}")
        return (json.loads(run.stdout) if run.stdout else None), run.returncode

    def test_each_file_through_inspect(self):
        for name, truth in self.cases.items():
            with self.subTest(name):
                line, status = self.fingerprint(name)
                self.assertEqual(status, 0 if line["result"] == 0 else 1, name)
                frames = -(-line["length"] // HOP)
                if truth == "refused":
                    self.assertEqual((line["result"], line["rate"], line["length"]), (-1, 0.0, 0))
                elif truth == "fails":
                    self.assertNotEqual(line["result"], 0)
                else:
                    self.assertEqual(line["result"], 0)
                if truth == "whole":
                    # Events open every 21 hops or so to the very end of the bursts.
                    last = line["events"][-1][0] if line["events"] else 0
                    self.assertGreater(last, frames - EVENT_FRAMES - 40, name)
                if name in ("vbr-no-xing.mp3", "cut-in-half.mp3"):
                    self.assertLessEqual(abs(line["length"] - decoded_frames(self.path(name))),
                                         1152, name)

    def test_one_engine_run_against_the_server(self):
        work = tempfile.mkdtemp(prefix="harkwell-hostile-run-")
        self.addCleanup(shutil.rmtree, work, True)
        home, runtime = os.path.join(work, "home"), os.path.join(work, "run")
        music = os.path.join(home, "Music")
        os.makedirs(music)
        os.makedirs(runtime, mode=0o700)
        for name in self.cases:
            source, target = self.path(name), os.path.join(music, name)
            if name == "fifo.mp3":
                os.mkfifo(target)
            elif name == "folder.m4a":
                os.mkdir(target)
            else:
                shutil.copy(source, target)
        address = next_address()
        lookup = f"{address}:8080"
        db = os.path.join(work, "server.db")
        with open(os.path.join(work, "server.log"), "w+") as server_log:
            server = subprocess.Popen([SERVER, "--lookup", lookup, "--listen", address, "--db", db,
                                       "--policy", "new"], stderr=server_log)
            try:
                deadline = time.time() + 10
                while time.time() < deadline:
                    server_log.seek(0)
                    if "ready" in server_log.read():
                        break
                    time.sleep(0.05)
                env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
                           HARKWELL_LOOKUP_HOST=lookup)
                env.pop("DISPLAY", None)
                engine = subprocess.Popen([ENGINE], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
                try:
                    self.assertEqual(engine.wait(300), 0)
                finally:
                    if engine.poll() is None:
                        engine.kill()
                        engine.wait()
            finally:
                server.terminate()
                server.wait(10)
        with open(os.path.join(home, "Library", "Logs", "Harkwell.log"), errors="replace") as f:
            log = [line.rstrip("\n")[26:] for line in f]
        self.assertEqual(log[-1], "Harkwell done", log)
        uploaded = {name for name, truth in self.cases.items() if truth == "whole"}
        self.assertEqual(sorted(line for line in log if line.startswith("analyzed: ")),
                         sorted(f"analyzed: Hostile Media - {self.titles[n]}" for n in uploaded))
        # Each stored record is exactly the whole record that harkwell-inspect writes.
        with sqlite3.connect(db) as store:
            rows = dict(store.execute("SELECT title, record FROM uploads").fetchall())
        self.assertEqual(sorted(rows), sorted(self.titles[n] for n in uploaded))
        for name in uploaded:
            expected = os.path.join(work, "expected.hws")
            _, status = self.fingerprint(name, "--record", expected)
            self.assertEqual(status, 0, name)
            with open(expected, "rb") as f:
                self.assertEqual(bytes(rows[self.titles[name]]), f.read(), name)
        # The Duration line of the file cut in half is what it holds, not its header's claim.
        record = bytes(rows["Cut In Half"])
        duration = float(record.split(b"I\tDuration\t")[1].split(b"\n")[0])
        self.assertAlmostEqual(duration, decoded_frames(self.path("cut-in-half.mp3")) / RATE,
                               delta=0.05)


if __name__ == "__main__":
    unittest.main(verbosity=2)
