#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes examples/side-a.flac, the capture of a tape side that examples/run.sh gives SCANCASS.

Three programs one after another, as a sound card captures them from a mild deck (a little
fast, some wow and flutter, hiss, hum, a band limit), with one dropout deep below the hiss
in the second program's body: HELLO (examples/hello.vz), STARS, a BASIC program, and FILL,
a machine-code one. STARS.vz and FILL.vz are written to examples/side-a/ first; the signal
is ENCASS's for each, and the capture is the one the tape-capture corpus simulates
(tests/corpus/make-corpus.py). Fixed seeds: the same file every run on the same sox.
"""
import argparse
import importlib.util
import os
import pathlib
import shutil
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, str(HERE))
from make_hello import basic_body, snapshot  # noqa: E402

BASIC_START = 0x7AE9        # where VZ BASIC keeps a program
CODE_START = 0x8000
BASIC, CODE = 0xF0, 0xF1    # snapshot types
SCREEN = 0x7000             # the text screen, 32 x 16 characters
SCREEN_BYTES = 512

# STARS, tokenised as VZ BASIC (a Microsoft Level II BASIC) keeps it: CLS 0x84, FOR 0x81,
# TO 0xBD, PRINT 0xB2, TAB( 0xBC, RND( 0xDE, NEXT 0x87, GOTO 0x8D, = 0xD5.
STARS_LINES = [
    (10, b"\x84"),
    (20, b"\x81 I\xd51 \xbd 20"),
    (30, b"\xb2 \xbcRND(30));\"*\""),
    (40, b"\x87 I"),
    (50, b"\x8d 20"),
]

# FILL: fills the screen with one character and waits; a table of character patterns after
# the code makes it the size of a small game's loader.
FILL_CODE = bytes([
    0x21, SCREEN & 0xFF, SCREEN >> 8,                # LD HL,SCREEN
    0x11, (SCREEN + 1) & 0xFF, (SCREEN + 1) >> 8,    # LD DE,SCREEN+1
    0x01, (SCREEN_BYTES - 1) & 0xFF, (SCREEN_BYTES - 1) >> 8,   # LD BC,511
    0x36, 0x2A,                                      # LD (HL),'*'
    0xED, 0xB0,                                      # LDIR
    0x18, 0xFE,                                      # JR $
])
FILL_TABLE = bytes((i * 37 + (i >> 3)) & 0xFF for i in range(128))

# The side: the case as the corpus simulator takes it. The dropout lies 75 % of the way
# from the last 20 leader bytes to the end of STARS, 70 ms long (five bytes), 42 dB down.
SIDE = {
    "id": "side-a", "family": "example", "seed": 1984, "rate": 22050, "channels": 1,
    "format": "flac", "leadin": 0.5, "pause": 1.0, "leadout": 0.3,
    "play": {"speed": 0.012, "wow": (0.0015, 0.8), "flutter": (0.0008, 9.0)},
    "snr": 42, "lowpass": 6000, "highpass": 40, "level": -12.0, "hum": (50, -46),
    "dropouts": [(1, 0.75, 0.07, -42.0)],
}


def load_simulator():
    path = ROOT / "tests" / "corpus" / "make-corpus.py"
    found = importlib.util.spec_from_file_location("make_corpus", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("encass", help="the ENCASS program to make the signal with")
    args = ap.parse_args()
    folder = HERE / "side-a"
    folder.mkdir(exist_ok=True)
    programs = [
        (HERE / "hello.vz").read_bytes(),
        snapshot(b"STARS", BASIC, BASIC_START, basic_body(STARS_LINES, BASIC_START)),
        snapshot(b"FILL", CODE, CODE_START, FILL_CODE + FILL_TABLE),
    ]
    (folder / "STARS.vz").write_bytes(programs[1])
    (folder / "FILL.vz").write_bytes(programs[2])

    simulator = load_simulator()
    # The simulator makes a snapshot from each plan; these plans carry their own bytes.
    simulator.snapshot_bytes = lambda plan: plan["bytes"]
    case = dict(SIDE)
    case["records"] = [{"name": p[4:21].rstrip(b"\x00").hex(), "type": p[21],
                        "start": p[22] | p[23] << 8, "length": len(p) - 24, "bytes": p}
                       for p in programs]
    work = tempfile.mkdtemp(prefix="side-a-")
    try:
        os.makedirs(os.path.join(work, "snapshots"))
        os.makedirs(os.path.join(work, "captures"))
        made = simulator.make_case((os.path.abspath(args.encass), work, case))
        shutil.copyfile(os.path.join(work, made["files"][0]), HERE / "side-a.flac")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for record in made["records"]:
        print(f"{record['name']:8} at {record['position']:6.3f} s, {record['size']} bytes")
    print(f"{HERE / 'side-a.flac'}: {(HERE / 'side-a.flac').stat().st_size} bytes")


if __name__ == "__main__":
    sys.exit(main())
