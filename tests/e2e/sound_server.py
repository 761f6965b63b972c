"""A private PulseAudio for tests: a null sink named "room" whose monitor is the default source,
reached only through a socket in a temporary folder, so nothing of the desktop's sound is heard
or disturbed. Runs as root too (PulseAudio then warns, and is given its modules explicitly).

    with SoundServer(folder) as sound:
        player = sound.play(path)      # paplay into the sink
        subprocess.run(..., env=sound.env)
"""
import os
import subprocess
import time

SINK = "room"
MONITOR = SINK + ".monitor"
MUSIC = "/usr/share/games/warzone2100/music/albums/original_soundtrack"
# The tracks of the listening tests' library: (source in MUSIC, title).
TRACKS = [("track3.opus", "Third Light"), ("track1.opus", "Track One Theme")]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


def import_library(server, folder, db):
    """Two tracks of the sample library's, 75 s each and tagged as the server imports them,
    imported into the database `db`."""
    os.makedirs(folder)
    for number, (source, title) in enumerate(TRACKS, 1):
        tags = {"title": title, "artist": "Warzone 2100 Project", "genre": "Soundtrack",
                "album": "Original Soundtrack", "date": "1999", "track": f"{number}/2"}
        ffmpeg("-t", "75", "-i", os.path.join(MUSIC, source), "-ar", "44100", "-c:a",
               "libmp3lame", "-id3v2_version", "3",
               *[a for k, v in tags.items() for a in ("-metadata", f"{k}={v}")],
               os.path.join(folder, title + ".mp3"))
    out = subprocess.run([server, "--db", db, "--import", folder], capture_output=True,
                         text=True, timeout=300)
    if out.returncode != 0 or f"{len(TRACKS)} stored" not in out.stderr:
        raise RuntimeError("the library was not imported: " + out.stderr)


class SoundServer:
    def __init__(self, folder):
        self.folder = folder
        self.socket = os.path.join(folder, "native")
        os.makedirs(os.path.join(folder, "state"), exist_ok=True)
        self.env = dict(os.environ, PULSE_SERVER="unix:" + self.socket,
                        PULSE_RUNTIME_PATH=os.path.join(folder, "runtime"),
                        PULSE_STATE_PATH=os.path.join(folder, "state"),
                        XDG_RUNTIME_DIR=folder, HOME=folder)
        self.env.pop("DISPLAY", None)  # no X11 cookie or bell modules
        self.process = None

    def __enter__(self):
        os.chmod(self.folder, 0o700)
        script = os.path.join(self.folder, "default.pa")
        with open(script, "w") as f:
            f.write(f"load-module module-native-protocol-unix socket={self.socket}"
                    " auth-anonymous=1\n"
                    f"load-module module-null-sink sink_name={SINK} rate=44100\n"
                    f"set-default-sink {SINK}\nset-default-source {MONITOR}\n")
        self.log = open(os.path.join(self.folder, "pulseaudio.log"), "w")
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
             "--system=false", "--disable-shm=yes", "--use-pid-file=no", "-F", script,
             "--log-target=stderr"], env=self.env, stdout=self.log, stderr=self.log)
        for _ in range(200):
            if subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0:
                return self
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.__exit__()
        with open(os.path.join(self.folder, "pulseaudio.log")) as f:
            raise RuntimeError("PulseAudio did not start: " + f.read())

    def __exit__(self, *_):
        if self.process is not None:
            self.process.terminate()
            self.process.wait(10)
            self.process = None
            self.log.close()

    def play(self, path):
        """paplay of `path` into the sink, started; the caller ends it."""
        return subprocess.Popen(["paplay", "--device", SINK, "--latency-msec=100", path], env=self.env)


def stop(player):
    if player.poll() is None:
        player.terminate()
    player.wait(10)


def room_clip(source, start, seconds, snr, out, work):
    """`seconds` of `source` from `start`, as a microphone across a room hears it: a reverberant
    tail (an exponentially decaying noise burst as the room's response) and pink noise `snr` dB
    below the music (RMS)."""
    impulse = os.path.join(work, "room-response.wav")
    if not os.path.exists(impulse):
        ffmpeg("-f", "lavfi", "-i",
               "anoisesrc=color=white:seed=3:sample_rate=44100:duration=0.5,"
               "afade=t=out:curve=exp:duration=0.5,volume=0.1", impulse)
    noise = os.path.join(work, "room-noise.wav")
    ffmpeg("-f", "lavfi", "-i",
           f"anoisesrc=color=pink:seed=7:sample_rate=44100:duration={seconds}", noise)
    # The reverberant music, then the noise at the level that gives the ratio asked for.
    wet = os.path.join(work, "room-wet.wav")
    ffmpeg("-ss", str(start), "-t", str(seconds), "-i", source, "-i", impulse, "-filter_complex",
           "[0]aresample=44100,pan=mono|c0=c0[m];[m][1]afir=dry=6:wet=4[r]", "-map", "[r]", wet)
    gain = rms_db(wet) - snr - rms_db(noise)
    ffmpeg("-i", wet, "-i", noise, "-filter_complex",
           f"[1]volume={gain:.2f}dB[n];[0][n]amix=inputs=2:normalize=0:duration=first", out)
    return out


def rms_db(path):
    """The RMS level of a file in dB, as FFmpeg's astats measures it."""
    import re
    err = subprocess.run(["ffmpeg", "-nostdin", "-i", path, "-af",
                          "astats=measure_overall=RMS_level:measure_perchannel=none", "-f",
                          "null", "-"], capture_output=True, text=True).stderr
    return float(re.findall(r"RMS level dB: (-?[\d.]+)", err)[-1])
