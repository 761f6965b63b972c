#!/usr/bin/python3
"""The window identifies what is playing: harkwell-server with two imported tracks, a private
PulseAudio whose default input is a null sink's monitor, and the window under xvfb-run,
clicked and read by identify_song_screenshot, which plays a reverberant, noisy clip of one of
the tracks into the sink and keeps a screenshot.

    identify_song_test.py PROGRAM SERVER OUTPUT.png
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from engine_fixture import next_address  # noqa: E402
from sound_server import MUSIC, SoundServer, import_library, room_clip  # noqa: E402

PROGRAM, SERVER, PNG = sys.argv[1:4]


def main():
    with tempfile.TemporaryDirectory(prefix="harkwell-identify-song-") as work:
        db = os.path.join(work, "server.db")
        import_library(SERVER, os.path.join(work, "sample"), db)
        clip = room_clip(os.path.join(MUSIC, "track3.opus"), 40.3, 14, 15,
                         os.path.join(work, "room.wav"), work)
        out = None
        address = next_address()
        log = open(os.path.join(work, "server.log"), "w+")
        server = subprocess.Popen([SERVER, "--lookup", f"{address}:8080", "--listen", address,
                                   "--db", db], stderr=log)
        try:
            for _ in range(200):
                log.seek(0)
                if "ready" in log.read():
                    break
                time.sleep(0.05)
            home = os.path.join(work, "home")
            os.makedirs(home)
            with SoundServer(os.path.join(work, "pulse")) as sound:
                env = dict(sound.env, HOME=home, HARKWELL_LOOKUP_HOST=f"{address}:8080",
                           XDG_RUNTIME_DIR=os.path.join(work, "pulse"))
                out = subprocess.run(["xvfb-run", "--auto-servernum",
                                      "--server-args=-screen 0 1024x768x24", PROGRAM, PNG,
                                      clip, "Third Light"], env=env, timeout=120)
        finally:
            server.terminate()
            server.wait(10)
            if out is None or out.returncode != 0:
                log.seek(0)
                print(log.read())
            log.close()
    return out.returncode


if __name__ == "__main__":
    sys.exit(main())
