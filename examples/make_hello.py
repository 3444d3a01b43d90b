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
BASIC = 0xF0                # the snapshot type of a BASIC program
LINES = [(10, b"\xb2 \"HELLO FROM ENCASS\""), (20, b"\x8d 10")]


def basic_body(lines, start=START):
    """The program's lines, (number, tokens), as VZ BASIC keeps them from `start` on."""
    body = b""
    address = start
    for number, tokens in lines:
        line = struct.pack("<H", number) + tokens + b"\x00"
        address += 2 + len(line)
        body += struct.pack("<H", address) + line
    return body + b"\x00\x00"


def snapshot(name, kind, start, body):
    """The snapshot of `body`, loaded at `start`, of type `kind`, named `name` (bytes)."""
    header = b"\x20\x20\x00\x00" + name.ljust(17, b"\x00") + bytes([kind])
    return header + struct.pack("<H", start) + body


def main():
    # No options: --help prints this and exits before anything is written.
    argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                            epilog="Run without arguments to (re)write examples/hello.vz.").parse_args()
    body = basic_body(LINES)
    out = pathlib.Path(__file__).with_name("hello.vz")
    out.write_bytes(snapshot(b"HELLO", BASIC, START, body))
    print(f"{out}: {len(body)} body bytes at {START:04X}")


if __name__ == "__main__":
    main()
