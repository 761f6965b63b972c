"""Records and messages as the engine makes them, and identification queries as a client
sends them, for the server's process tests."""
import json
import random
import struct


def make_events(count, seed):
    """`count` events a few frames apart with codewords drawn from `seed`."""
    rng = random.Random(seed)
    frame, events = 10, []
    for _ in range(count):
        frame += rng.randint(3, 15)
        events.append((frame, *(rng.randrange(256) for _ in range(4))))
    return events


def record_bytes(track_id, title, events, artist="Band"):
    record = bytes.fromhex(track_id)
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
