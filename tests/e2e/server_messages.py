"""Records and messages as the engine makes them, and identification queries as a client
sends them, for the server's process tests."""
import json
import random
import re
import struct
import time

NOISE_WORDS = ("THE ", "AND ", "LE ", "LA ", "LES ", "ET ", "EL ", "LOS ",
               "Y ", "DER ", "DIE ", "DAS ", "UND ", "IL ", "GLI ", "E ")


def _normalised(name):
    """The engine's comparison form of `name`, for names of plain letters and single spaces
    (others are refused: their normalisation needs the engine's tables)."""
    assert re.fullmatch(r"([A-Za-z]+( [A-Za-z]+)*)?", name), name
    text = name.upper()
    for word in NOISE_WORDS:
        while (found := text.find(word)) >= 0 and (found == 0 or text[found - 1] == " "):
            text = text[:found] + text[found + len(word):]
        # An occurrence inside a longer word ends the search for that word, as in the engine.
    return text


def track_id(title, artist="Band"):
    """The track ID, as 16 hex digits, the server takes a record of `artist` and `title` under."""
    state = 0xCBF29CE484222325
    for text in (_normalised(artist), _normalised(title)):
        for byte in text.encode() + b"\n":
            state = ((state ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"{state:016x}"


def spelled(n):
    """`n` in letters, for titles of their own (the track ID leaves digits out)."""
    letters = ""
    while True:
        n, digit = divmod(n, 26)
        letters = chr(ord("a") + digit) + letters
        if n == 0:
            return letters


def make_events(count, seed):
    """`count` events a few frames apart with codewords drawn from `seed`."""
    rng = random.Random(seed)
    frame, events = 10, []
    for _ in range(count):
        frame += rng.randint(3, 15)
        events.append((frame, *(rng.randrange(256) for _ in range(4))))
    return events


def record_bytes(title, events, artist="Band", claimed_id=None):
    """The engine's record of `title` by `artist`, under its own track ID unless another is
    `claimed_id`."""
    record = bytes.fromhex(claimed_id or track_id(title, artist))
    record += (f"I\tHarkwell\tmac-1.1\nI\tTagKind\tID3v2.3\nI\tTitle\t{title}\n"
               f"I\tArtist\t{artist}\nI\tAlbum\tAlbum\nI\tGenre\tRock\n"
               f"I\tDuration\t120.000\nD\tBinary\t1.0\n").encode()
    previous = 0
    for frame, *codewords in events:
        delta = frame - previous
        record += bytes([delta]) if delta <= 254 else b"\xff" + struct.pack(">H", delta)
        record += bytes(codewords)
        previous = frame
    return record + b"\x00\x0aHWS Complete\n"


def message(kind, body):
    return struct.pack(">HBBI", 0x5142, 1, kind, len(body)) + body


def identify_body(events):
    """A query of `events` as if the clip started 3 frames before the first."""
    first = events[0][0]
    return json.dumps({"events": [[f - first + 3, *c] for f, *c in events]}).encode()


def read_log(path):
    """A server's log so far."""
    with open(path, errors="replace") as f:
        return f.read()


def wait_until_ready(process, log_path):
    """Waits up to 10 s for a just started server to say it is ready in its log."""
    for _ in range(200):
        if "ready" in read_log(log_path):
            return
        if process.poll() is not None:
            raise AssertionError("server ended at start: " + read_log(log_path))
        time.sleep(0.05)
    raise AssertionError("server did not start: " + read_log(log_path))
