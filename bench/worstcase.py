#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The inputs that could make SCANCASS slow, each timed against a clean side of the same
# length (44.1 kHz 16-bit stereo): hiss alone, a side whose records all fail their checksum,
# the same with channels that cancel in the mix, records that claim 65535 bytes and are short,
# one leader the whole side long, and 10,000 small records of one name written with -o against
# --list and against the file system's own time for as many snapshots written the same way
# (BASELINE=PATH times another build's SCANCASS beside, in the same rounds; --many: that
# case alone).
# Usage: [BASELINE=SCANCASS] worstcase.py ENCASS SCANCASS WORKDIR [MINUTES] [--many]
#        [-- SCANCASS OPTION...]
import ctypes
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

SOURCE_RATE = 22050           # ENCASS's samples per second, 8-bit unsigned after a 44-byte header
WAV_HEADER = 44
BIT = 38                      # samples per bit at SOURCE_RATE
BYTE = 8 * BIT
LEADIN = 22050                # ENCASS's silence before the leader
LEADER_BYTES = 255
PREAMBLE_BYTES = 5
GAP = 80
RATE = 44100
LEVEL = 0.3                   # the signal's peak against full scale
HISS = 0.004                  # the hiss's RMS against full scale
MANY = 10000
MANY_LEADER_BYTES = 16        # enough for a lock, short enough for a quick side
WORST = 3.0                   # the most a worst case may take against the clean side
WRITTEN = 2.0                 # the most writing the snapshots may take against --list


def encass(tool, work, name, start, body):
    """ENCASS's signal for a snapshot, as floats around 0 at SOURCE_RATE."""
    field = bytearray(17)
    field[:len(name)] = name
    vz = os.path.join(work, "r.vz")
    wav = os.path.join(work, "r.wav")
    with open(vz, "wb") as f:
        f.write(b"\x20\x20\x00\x00" + bytes(field) + bytes([0xF0, start & 0xFF, start >> 8]) + body)
    subprocess.run([tool, vz, wav], stdout=subprocess.DEVNULL, check=True)
    raw = np.fromfile(wav, np.uint8)[WAV_HEADER:]
    return (raw.astype(np.float64) - 128.0) / 128.0, len(name)


def layout(namelength):
    """Sample offsets of the address bytes and the body in ENCASS's signal."""
    header = LEADIN + BYTE * (LEADER_BYTES + PREAMBLE_BYTES)
    addresses = header + BYTE * (1 + namelength + 1) + GAP
    return addresses, addresses + 4 * BYTE


def put_byte(x, at, value, one, zero):
    """Writes the cycles of `value` over the byte at sample `at`, most significant bit first."""
    for i in range(8):
        x[at + i * BIT:at + (i + 1) * BIT] = one if (value >> (7 - i)) & 1 else zero


def bits_of(x):
    """The cycles of a 1 and of a 0, from the leader's first byte (0x80)."""
    return x[LEADIN:LEADIN + BIT].copy(), x[LEADIN + BIT:LEADIN + 2 * BIT].copy()


def record(tool, work, k, length, fault=None):
    rng = np.random.default_rng([19, k])
    body = bytes(int(v) for v in rng.integers(0, 256, length))
    name = f"PROGRAM {k}".encode()
    x, n = encass(tool, work, name, 0x7AE9, body)
    one, zero = bits_of(x)
    addresses, first = layout(n)
    if fault == "checksum":
        # One body byte read cleanly as another value: every bit well formed, the sum wrong.
        put_byte(x, first + BYTE * (length // 2), body[length // 2] ^ 0x5A, one, zero)
    elif fault == "claim":
        # The end address one below the start: 65535 bytes claimed, a short body on tape.
        end = (0x7AE9 - 1) & 0xFFFF
        put_byte(x, addresses + 2 * BYTE, end & 0xFF, one, zero)
        put_byte(x, addresses + 3 * BYTE, end >> 8, one, zero)
    return x


def to_capture(x, rng, antiphase):
    """SOURCE_RATE floats to two channels at RATE with hiss; antiphase makes the right
    channel a weaker, inverted copy, so that the mix measures as cancelling yet still reads."""
    up = np.repeat(x, RATE // SOURCE_RATE)
    # A short moving average stands for the deck's band limit.
    up = np.convolve(up, np.ones(3) / 3, mode="same") * LEVEL
    left = up + rng.standard_normal(len(up)) * HISS
    right = (-0.5 if antiphase else 0.97) * up + rng.standard_normal(len(up)) * HISS
    return np.stack([left, right], axis=1)


def write_wav(path, frames, rate=RATE):
    chans = frames.shape[1] if frames.ndim == 2 else 1
    data = np.clip(frames, -1.0, 1.0 - 2 ** -15)
    subprocess.run(["sox", "-D", "-R", "-V1", "-t", "raw", "-e", "floating-point", "-b", "32",
                    "-c", str(chans), "-r", str(rate), "-", "-t", "wav", "-e", "signed-integer",
                    "-b", "16", path], input=data.astype("<f4").tobytes(), check=True)


def side(tool, work, path, seconds, fault=None, antiphase=False, noise=False, leader=False):
    if os.path.exists(path):
        return
    rng = np.random.default_rng([19, 0])
    total = int(seconds * SOURCE_RATE)
    if noise:
        x = np.zeros(total)
    elif leader:
        # ENCASS's leader byte over and over, and no record after it.
        x, _ = encass(tool, work, b"L", 0x7AE9, bytes(1))
        byte = x[LEADIN:LEADIN + BYTE]
        x = np.concatenate([np.zeros(LEADIN), np.tile(byte, (total - LEADIN) // BYTE)])
        x = np.concatenate([x, np.zeros(total - len(x))])
    else:
        pieces, used, k = [], 0, 0
        while True:
            faulty = fault if fault != "claim" or k < 2 else None
            r = record(tool, work, k, 600 + 200 * (k % 4), faulty)
            if fault == "claim":
                # Back to back: a reading that believes the claim goes on into the next.
                live = np.flatnonzero(r)
                r = r[max(0, int(live[0]) - SOURCE_RATE // 10):int(live[-1]) + SOURCE_RATE // 10]
            if used + len(r) > total:
                break
            pieces.append(r)
            used += len(r)
            k += 1
        x = np.concatenate(pieces + [np.zeros(total - used)])
    frames = to_capture(x, rng, antiphase)
    if noise:
        frames += rng.standard_normal(frames.shape) * LEVEL / 3
    write_wav(path, frames)


def many(tool, work, path):
    """MANY different records named X, of one byte each at addresses of their own, with short
    leaders, at SOURCE_RATE mono: one record of ENCASS's with its addresses and checksum
    written over for each."""
    if os.path.exists(path):
        return
    x, n = encass(tool, work, b"X", 0x7AE9, bytes([0x5A]))
    one, zero = bits_of(x)
    addresses, body = layout(n)
    keep = LEADIN + BYTE * (LEADER_BYTES - MANY_LEADER_BYTES)
    end = int(np.flatnonzero(x)[-1]) + 1
    # Written a record at a time: the whole side held at once takes gigabytes.
    sox = subprocess.Popen(["sox", "-D", "-R", "-V1", "-t", "raw", "-e", "floating-point", "-b",
                            "32", "-c", "1", "-r", str(SOURCE_RATE), "-", "-t", "wav", "-e",
                            "signed-integer", "-b", "16", path], stdin=subprocess.PIPE)

    def put(piece):
        sox.stdin.write(np.clip(piece * LEVEL * 2, -1.0, 1.0 - 2 ** -15).astype("<f4").tobytes())

    for k in range(MANY):
        r = x.copy()
        start = (0x7AE9 + k) & 0xFFFF
        stop = (start + 1) & 0xFFFF
        fields = [start & 0xFF, start >> 8, stop & 0xFF, stop >> 8]
        for i, value in enumerate(fields):
            put_byte(r, addresses + i * BYTE, value, one, zero)
        checksum = (sum(fields) + 0x5A) & 0xFFFF
        put_byte(r, body + BYTE, checksum & 0xFF, one, zero)
        put_byte(r, body + 2 * BYTE, checksum >> 8, one, zero)
        put(np.zeros(SOURCE_RATE // 10))
        put(r[keep:end])
    put(np.zeros(SOURCE_RATE))
    sox.stdin.close()
    if sox.wait() != 0:
        raise RuntimeError(f"sox could not write {path}")


ROUNDS = 5                    # of the cases' timings, interleaved
LONGEST = 900                 # seconds a run may take; longer ones are shown as at least this
BATCH = 256                   # snapshots synced at once, as SCANCASS does
SNAPSHOT = 25                 # bytes: the header and a one-byte body
AT_FDCWD = -100               # linkat's arguments, as Linux's headers give them
AT_SYMLINK_FOLLOW = 0x400
MANY_ROUNDS = 5               # interleaved rounds of --list and -o on the side of one name


def stage(folder, k):
    """An unnamed file (a named one where the system has none) holding a snapshot's bytes."""
    try:
        fd, temporary = os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o666), None
    except OSError:
        temporary = os.path.join(folder, f".floor-{k}.tmp")
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    os.write(fd, bytes(SNAPSHOT))
    return fd, temporary, os.path.join(folder, f"X-{k}.vz")


def place(libc, staged):
    """Each staged file linked (renamed) at its name."""
    for fd, temporary, target in staged:
        if temporary is None:
            libc.linkat(AT_FDCWD, f"/proc/self/fd/{fd}".encode(), AT_FDCWD, target.encode(),
                        AT_SYMLINK_FOLLOW)
        else:
            os.rename(temporary, target)
        os.close(fd)


def file_system(folder, overlapped):
    """Seconds to write MANY snapshots into `folder` as SCANCASS does, with nothing else: each
    staged, one sync of the file system a batch, each linked at its name, the folder synced.
    In turn on one thread; or `overlapped`, the sync and the links on threads of their own,
    a batch synced while the one before is linked and the next staged."""
    libc = ctypes.CDLL(None, use_errno=True)
    dirfd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    synced, linked = queue.Queue(2), queue.Queue(2)

    def syncer():
        while (staged := synced.get()) is not None:
            libc.syncfs(dirfd)
            linked.put(staged)
        linked.put(None)

    def linker():
        while (staged := linked.get()) is not None:
            place(libc, staged)
            os.fsync(dirfd)

    threads = [threading.Thread(target=syncer), threading.Thread(target=linker)]
    start = time.perf_counter()
    if overlapped:
        for thread in threads:
            thread.start()
    for first in range(0, MANY, BATCH):
        staged = [stage(folder, k) for k in range(first, min(MANY, first + BATCH))]
        if overlapped:
            synced.put(staged)
            continue
        libc.syncfs(dirfd)
        place(libc, staged)
        os.fsync(dirfd)
    if overlapped:
        synced.put(None)
        for thread in threads:
            thread.join()
    seconds = time.perf_counter() - start
    os.close(dirfd)
    return seconds


def many_names(scancass, options, path, scratch):
    """--list and -o on the side of MANY records named X, in interleaved rounds, with the
    BASELINE build's when given; the file system's own time beside. Every -o writes a folder
    of its own and none is removed before the end: a removal costs about as much as the
    write, and freshly freed inodes slow the next file system's allocations. True when the
    target is met."""
    builds = [("SCANCASS", scancass)]
    if os.environ.get("BASELINE"):
        builds.append(("baseline", os.path.abspath(os.environ["BASELINE"])))
    listed = {label: [] for label, _ in builds}
    written = {label: [] for label, _ in builds}
    statuses = {label: set() for label, _ in builds}
    counts = {label: set() for label, _ in builds}
    floors = {"in turn": [], "overlapped": []}
    folders = []
    for round_ in range(MANY_ROUNDS):
        for label, tool in builds:
            t, _ = timed([tool, "--list", "-q"] + options + [path], 1)
            listed[label].append(t)
            folders.append(os.path.join(scratch, f"out-{label}-{round_}"))
            os.makedirs(folders[-1])
            t, status = timed([tool, "-q", "-o", folders[-1]] + options + [path], 1)
            written[label].append(t)
            statuses[label].add(status)
            counts[label].add(len(os.listdir(folders[-1])))
        for how in floors:
            folders.append(os.path.join(scratch, f"floor-{how.replace(' ', '-')}-{round_}"))
            os.makedirs(folders[-1])
            floors[how].append(file_system(folders[-1], how == "overlapped"))
    ok = True
    print(f"  {MANY} records named X, median of {MANY_ROUNDS} interleaved rounds:")
    for label, _ in builds:
        l, w = statistics.median(listed[label]), statistics.median(written[label])
        print(f"    {label:9s} --list {l:.3f} s, -o {w:.3f} s ({w / l:.2f} x; "
              f"files written {'/'.join(map(str, sorted(counts[label])))}, "
              f"status {'/'.join(map(str, sorted(statuses[label], key=str)))})")
        if label == "SCANCASS":
            ok = w <= WRITTEN * l and counts[label] == {MANY}
    print("    the file system alone: " +
          ", ".join(f"{how} {statistics.median(t):.3f} s" for how, t in floors.items()),
          flush=True)
    # Removing takes long: each folder on a thread of its own.
    with ThreadPoolExecutor(8) as pool:
        list(pool.map(lambda f: shutil.rmtree(f, ignore_errors=True), folders))
    return ok


def timed(cmd, rounds):
    walls = []
    status = None
    for _ in range(rounds):
        start = time.perf_counter()
        try:
            status = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    timeout=LONGEST).returncode
        except subprocess.TimeoutExpired:
            status = "timed out"
        walls.append(time.perf_counter() - start)
    return statistics.median(walls), status


def main():
    args = sys.argv[1:]
    options = []
    if "--" in args:
        options = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    alone = "--many" in args
    args = [a for a in args if a != "--many"]
    tool, scancass, work = (os.path.abspath(a) for a in args[:3])
    minutes = float(args[3]) if len(args) > 3 else 3.0
    os.makedirs(work, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="worst-")
    try:
        seconds = minutes * 60
        cases = [("clean", {}), ("noise", {"noise": True}),
                 ("failed checksums", {"fault": "checksum"}),
                 ("cancelling mix, failed checksums", {"fault": "checksum", "antiphase": True}),
                 ("two claims of 65535 bytes", {"fault": "claim"}),
                 ("one leader the whole side long", {"leader": True})][:0 if alone else None]
        paths = {}
        for label, how in cases:
            paths[label] = os.path.join(work, f"worst-{label.replace(' ', '-').replace(',', '')}"
                                              f"-{minutes:g}min.wav")
            side(tool, scratch, paths[label], seconds, **how)
        many_path = os.path.join(work, f"worst-{MANY}-different-named-X.wav")
        many(tool, scratch, many_path)

        print(f"worst cases, {minutes:g}-minute sides of 44.1 kHz 16-bit stereo, "
              f"SCANCASS --list {' '.join(options)}, median of {ROUNDS} interleaved rounds:"
              if cases else
              f"worst cases, SCANCASS {' '.join(options + ['-o'])}:", flush=True)
        ok = True
        # Every case once a round, the clean side first: a change of the load moves all alike.
        walls = {label: [] for label, _ in cases}
        statuses = {}
        for _ in range(ROUNDS if cases else 0):
            for label, _ in cases:
                t, statuses[label] = timed([scancass, "--list", "-q"] + options + [paths[label]], 1)
                walls[label].append(t)
        clean = None
        for label, _ in cases:
            t = statistics.median(walls[label])
            clean = clean or t
            ok = ok and t <= WORST * clean
            print(f"  {label:34s} {t:7.3f} s  {t / clean:5.2f} x clean  (status {statuses[label]})",
                  flush=True)
        ok = many_names(scancass, options, many_path, scratch) and ok
        print(f"targets met (at most {WORST:g} x clean, -o at most {WRITTEN:g} x --list)" if ok
              else "TARGETS NOT MET")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
