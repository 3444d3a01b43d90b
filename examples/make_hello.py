#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes examples/hello.vz, the snapshot the README's round trip runs on.

A two-line BASIC program, tokenised the way VZ BASIC (a Microsoft Level II BASIC) keeps it in
memory from 0x7AE9 on:

    10 PRINT "HELLO FROM ENCASS"
    20 GOTO 10

Each line is the address of the next line (2 bytes, low first), the line number (2 bytes),
the tokens (PRINT is 0xB2, GOTO 0x8D) and a 0; two zero bytes end the program. The snapshot
header is the signature 0x20 0x20 0 0, the name "HELLO" zero-filled to 17 bytes, the type
0xF0 (BASIC) and the start address, low byte first.
"""
import argparse
import pathlib
import struct

START = 0x7AE9
LINES = [(10, b"\xb2 \"HELLO FROM ENCASS\""), (20, b"\x8d 10")]

# No options: --help prints this and exits before anything is written.
argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                        epilog="Run without arguments to (re)write examples/hello.vz.").parse_args()

body = b""
address = START
for number, tokens in LINES:
    line = struct.pack("<H", number) + tokens + b"\x00"
    address += 2 + len(line)
    body += struct.pack("<H", address) + line
body += b"\x00\x00"

header = b"\x20\x20\x00\x00" + b"HELLO".ljust(17, b"\x00") + bytes([0xF0]) + struct.pack("<H", START)
out = pathlib.Path(__file__).with_name("hello.vz")
out.write_bytes(header + body)
print(f"{out}: {len(body)} body bytes at {START:04X}")
