"""Writes the small tracking sequence that examples/quickstart.py evaluates.

    python examples/make_sequence.py [OUT_DIR]      (default: examples/data)

Pedestrians walk across a 1920 x 1080 view at steady speeds, each for a part
of the 300 frames. The "tracker" reports each of them with some jitter, misses
a few boxes, sometimes starts a new track after a miss, now and then swaps
the identities of two people, and adds clutter. Both files are in the
MOTChallenge text format, one box a line:

    frame, id, left, top, width, height, confidence, x, y, z

with 1-based frames and the unused world coordinates x, y, z set to -1.
gt.txt is sorted by id and then frame, as MOTChallenge's ground truth is;
tracker.txt by frame. The seed fixes every value, and only the standard
library is used, so any Python writes the same files.
"""

import pathlib
import random
import sys

SEED = 7
FRAMES = 300
PEOPLE = 24
WIDTH, HEIGHT = 1920, 1080


def walkers(rng):
    """(first frame, last frame, x, y, vx, vy, width, height) per person."""
    people = []
    for _ in range(PEOPLE):
        first = rng.randint(1, FRAMES - 40)
        last = min(FRAMES, first + rng.randint(40, 220))
        height = rng.uniform(90, 280)
        width = height * rng.uniform(0.35, 0.45)
        x, y = rng.uniform(0, WIDTH - width), rng.uniform(0.3 * HEIGHT, HEIGHT - height)
        people.append((first, last, x, y, rng.uniform(-5, 5), rng.uniform(-0.8, 0.8), width, height))
    return people


def line(frame, track, box, confidence):
    left, top, width, height = box
    return f"{frame},{track},{left:.2f},{top:.2f},{width:.2f},{height:.2f},{confidence:.2f},-1,-1,-1\n"


def sequence(rng):
    people = walkers(rng)
    track_of = {person: 101 + person for person in range(PEOPLE)}
    next_track = 501
    truth, tracker = [], []
    for frame in range(1, FRAMES + 1):
        present = [p for p, (first, last, *_) in enumerate(people) if first <= frame <= last]
        if len(present) >= 2 and rng.random() < 0.01:
            a, b = rng.sample(present, 2)
            track_of[a], track_of[b] = track_of[b], track_of[a]
        for person in present:
            first, _, x, y, vx, vy, width, height = people[person]
            box = (x + vx * (frame - first), y + vy * (frame - first), width, height)
            truth.append((person + 1, frame, line(frame, person + 1, box, 1.0)))
            if rng.random() < 0.08:  # missed; one time in ten the track is lost
                if rng.random() < 0.1:
                    track_of[person], next_track = next_track, next_track + 1
                continue
            seen = (box[0] + rng.gauss(0, 0.04 * width), box[1] + rng.gauss(0, 0.04 * height),
                    width * rng.uniform(0.9, 1.1), height * rng.uniform(0.9, 1.1))
            tracker.append(line(frame, track_of[person], seen, rng.uniform(0.5, 1.0)))
        if rng.random() < 0.25:  # clutter, a track of its own
            height = rng.uniform(90, 280)
            clutter = (rng.uniform(0, WIDTH - 100), rng.uniform(0, HEIGHT - height), 0.4 * height, height)
            tracker.append(line(frame, next_track, clutter, rng.uniform(0.3, 0.6)))
            next_track += 1
    return [text for *_, text in sorted(truth)], tracker


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    out = pathlib.Path(argv[0]) if argv else pathlib.Path(__file__).resolve().parent / "data"
    out.mkdir(parents=True, exist_ok=True)
    truth, tracker = sequence(random.Random(SEED))
    (out / "gt.txt").write_text("".join(truth))
    (out / "tracker.txt").write_text("".join(tracker))
    print(f"wrote {len(truth)} ground-truth and {len(tracker)} tracker boxes over {FRAMES} frames to {out}")


if __name__ == "__main__":
    main()
