"""The vocabulary of the engine's process tests: the engine bundle on loopback, each test on its
own 127.0.0.x address with its own temporary home and runtime folders."""
import json
import os
import random
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

ENGINE_SIGNATURE = b"#BRk"
PORTS = (8080, 5748)  # the lookup host's and the analysis server's
_addresses = random.Random(os.getpid()).sample(range(2, 255), 253)


def next_address():
    """A 127.0.0.x address whose ports the tests use are free now: several test programs, of
    this developer and others, run at once."""
    for _ in range(len(_addresses)):
        address = f"127.0.0.{_addresses[0]}"
        _addresses.append(_addresses.pop(0))
        probes = [socket.socket() for _ in PORTS]
        try:
            for probe, port in zip(probes, PORTS):
                probe.bind((address, port))
            return address
        except OSError:
            continue
        finally:
            for probe in probes:
                probe.close()
    raise RuntimeError("no free loopback address")


def id3v23_file(path, artist, title, album="Sample Album", genre="Rock"):
    """A tiny file holding only an ID3v2.3 tag: enough for the scan and the query."""
    def frame(fid, text):
        data = b"\0" + text.encode("latin-1")
        return fid + struct.pack(">I", len(data)) + b"\0\0" + data
    frames = (frame(b"TIT2", title) + frame(b"TPE1", artist) + frame(b"TALB", album) +
              frame(b"TCON", genre))
    size = len(frames)
    header = b"ID3\x03\x00\x00" + bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127])
    with open(path, "wb") as f:
        f.write(header + frames)


def tagged_copy(source, path, title, seconds=None, artist="Copy Band"):
    """A copy of the MP3 file `source` (its first `seconds` when given), its audio untouched,
    under a new ID3v2.3 tag of its own: two copies tagged alike have one track ID."""
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source] +
                   (["-t", str(seconds)] if seconds else []) +
                   ["-c", "copy", "-map_metadata", "-1", "-id3v2_version", "3",
                    "-metadata", f"artist={artist}", "-metadata", f"title={title}",
                    "-metadata", "album=Copies", "-metadata", "genre=Rock", "-f", "mp3", path],
                   check=True)


def walk_order(folder, count):
    """Makes `count` empty files in the new folder `folder` and gives their paths in the order
    in which readdir, and so the engine's walk, meets them: that order stays while the folder's
    entries do, whatever is then written into the files."""
    os.makedirs(folder)
    for i in range(count):
        open(os.path.join(folder, f"copy{i}.mp3"), "wb").close()
    return [os.path.join(folder, name) for name in os.listdir(folder)]


class EngineTestCase(unittest.TestCase):
    """Set `engine` and `server` (paths of the programs) before the tests run."""
    engine = None
    server_program = None

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="harkwell-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.home = os.path.join(self.work, "home")
        self.runtime = os.path.join(self.work, "run")
        self.music = os.path.join(self.home, "Music")
        os.makedirs(self.music)
        os.makedirs(self.runtime, mode=0o700)
        self.address = next_address()
        self.lookup = f"{self.address}:8080"
        self.db = os.path.join(self.work, "server.db")
        self.server = None
        self.addCleanup(self.stop_server)

    def env(self, **extra):
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.runtime,
                   HARKWELL_LOOKUP_HOST=self.lookup)
        env.pop("DISPLAY", None)
        env.update(extra)
        return env

    def start_server(self, policy="new"):
        self.server_log = open(os.path.join(self.work, "server.log"), "w+")
        self.server = subprocess.Popen([self.server_program, "--lookup", self.lookup,
                                        "--listen", self.address, "--db", self.db,
                                        "--policy", policy],
                                       stderr=self.server_log)
        for _ in range(100):
            if "ready" in self.server_text():
                return
            time.sleep(0.05)
        self.fail("server did not start: " + self.server_text())

    def stop_server(self):
        if self.server is not None:
            self.server.terminate()
            self.server.wait(10)
            self.server = None
            self.server_log.close()

    def server_text(self):
        with open(self.server_log.name) as f:
            return f.read()

    def stored(self):
        out = subprocess.run([self.server_program, "--list", "--db", self.db],
                             capture_output=True, check=True)
        return [json.loads(line) for line in out.stdout.decode().splitlines()]

    def set_search_path(self, folder):
        prefs = os.path.join(self.home, "Library", "Preferences")
        os.makedirs(prefs, exist_ok=True)
        with open(os.path.join(prefs, "com.ashgrove.zomelo.harkwell.engine.json"), "w") as f:
            json.dump({"SearchPath": folder}, f)

    def start_engine(self, **extra_env):
        with open(self.engine_stderr_path(), "ab") as stderr:
            engine = subprocess.Popen([self.engine], env=self.env(**extra_env),
                                      stdout=subprocess.DEVNULL, stderr=stderr)
        self.addCleanup(lambda: engine.poll() is None and (engine.kill(), engine.wait()))
        return engine

    def engine_stderr_path(self):
        return os.path.join(self.work, "engine-stderr.log")

    def engine_stderr(self):
        """What the engines of this test wrote to standard error (a sanitizer's report)."""
        with open(self.engine_stderr_path(), errors="replace") as f:
            return f.read()[-4000:]

    def run_engine(self, timeout=120, **extra_env):
        engine = self.start_engine(**extra_env)
        self.assertEqual(engine.wait(timeout), 0, self.engine_stderr())

    def log(self):
        path = os.path.join(self.home, "Library", "Logs", "Harkwell.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\n")[26:] for line in f]

    def caches_file(self, name):
        return os.path.join(self.home, "Library", "Caches", name)

    def cache(self):
        path = self.caches_file("com.ashgrove.zomelo.harkwell.cache")
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()

    def serve_canned(self, port, answer):
        """A server on the test's address that answers every connection with `answer` after
        the first read, then closes it; closed at the end of the test, or by closing what this
        returns."""
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.address, port))
        listener.listen(4)

        def loop():
            try:
                while True:
                    conn, _ = listener.accept()
                    conn.recv(4096)
                    conn.sendall(answer)
                    conn.close()
            except OSError:
                pass
        threading.Thread(target=loop, daemon=True).start()

        class Canned:
            @staticmethod
            def close():
                try:
                    listener.shutdown(socket.SHUT_RDWR)  # wakes the accept, which frees the port
                except OSError:
                    pass
                listener.close()
        self.addCleanup(Canned.close)
        return Canned

    def send_message(self, event_class, event_id):
        path = os.path.join(self.runtime, "harkwell", ENGINE_SIGNATURE.hex() + ".sock")
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(path)
            s.sendall(b"HWM1" + event_class + event_id + b"\0\0\0\0")

    def wait_for(self, predicate, seconds=20):
        end = time.time() + seconds
        while time.time() < end:
            if predicate():
                return True
            time.sleep(0.05)
        return predicate()

    def scanning(self):
        return any("looking for files" in line for line in self.log())


class SampleLibraryTestCase(EngineTestCase):
    """An EngineTestCase with the sample library made once for the class in `sample_dir`; set
    `make_sample` (the path of scripts/make-sample-library) too."""
    make_sample = None

    @classmethod
    def setUpClass(cls):
        cls.sample_dir = tempfile.mkdtemp(prefix="harkwell-e2e-sample-")
        subprocess.run([cls.make_sample, cls.sample_dir], check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.sample_dir, ignore_errors=True)
