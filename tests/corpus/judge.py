# SPDX-License-Identifier: MIT
# Runs DECASS and SCANCASS on the cases of a corpus made by make-corpus.py and judges what
# they wrote against the snapshots each case was made from, byte for byte. Shared by the
# benchmark (bench/corpus.py) and the test (tests/corpus/check.py).
import json
import os
import subprocess
import tempfile

NAME_FIELD = 17
HEADER = 24
RANK = {"missing": 0, "lost": 0, "cut": 1, "unverified": 2, "unconfirmed": 2, "repaired": 3, "verified": 4}
TRUSTED = ("verified", "repaired")
SCAN_TIMEOUT = 300


def load(corpus):
    with open(os.path.join(corpus, "manifest.json")) as f:
        return json.load(f)["cases"]


def expected_snapshot(source):
    """The snapshot a reader writes for the record ENCASS made from `source`: the name's
    bytes up to the first zero and zeros after it, the signature 0x20 0x20 0 0."""
    field = source[4:4 + NAME_FIELD]
    cut = field.find(b"\x00")
    if cut >= 0:
        field = field[:cut] + bytes(NAME_FIELD - cut)
    return b"\x20\x20\x00\x00" + field + source[4 + NAME_FIELD:]


def expected_bytes(corpus, record):
    with open(os.path.join(corpus, record["vz"]), "rb") as f:
        return expected_snapshot(f.read())


def claim_of(path):
    """What a file name claims: NAME.vz verified, NAME.repaired.vz and so on."""
    for suffix, claim in ((".repaired.vz", "repaired"), (".unverified.vz", "unverified"),
                          (".unconfirmed.vz", "unconfirmed"), (".partial.vz", "cut")):
        if path.endswith(suffix):
            return claim
    return "verified"


# ---------------------------------------------------------------------------------------
# DECASS: the capture as a user would convert it for it, one record per file.

def run_decass(decass, corpus, case, work):
    """DECASS on the first file of the case: 'verified' when it ends with status 0 after a
    matching checksum and its snapshot is the expected one, 'wrong' when it says so of a
    different snapshot, else 'failed'."""
    src = os.path.join(corpus, case["files"][0])
    wav = os.path.join(work, "decass.wav")
    vz = os.path.join(work, "decass.vz")
    subprocess.run(["sox", "-R", src, "-r", "22050", "-c", "1", "-b", "8", "-e",
                    "unsigned-integer", wav], stderr=subprocess.DEVNULL, check=True)
    run = subprocess.run([decass, wav, vz], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    said_ok = run.returncode == 0 and b"Comparing checksum....OK!" in run.stdout
    records = case["records"]
    if not said_ok:
        return "failed"
    got = b""
    if os.path.exists(vz):
        with open(vz, "rb") as f:
            got = f.read()
    first = records[0]
    if first["expect"] != "cut" and got == expected_bytes(corpus, first):
        return "verified" if len(records) == 1 else "first only"
    return "wrong"


# ---------------------------------------------------------------------------------------
# SCANCASS

def run_scancass(scancass, corpus, case, work):
    """SCANCASS on all files of the case together, writing into `work`. Returns its status
    and the records it reported, each a dict with at least 'claim' and 'written'."""
    files = [os.path.join(corpus, f) for f in case["files"]]
    try:
        run = subprocess.run([scancass, "--json", "-o", work] + files, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=SCAN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return {"status": None, "records": [], "stderr": "timed out"}
    found = []
    for line in run.stdout.decode("utf-8", "replace").splitlines():
        line = line.strip()
        if not line.startswith("{"):
            continue
        try:
            rec = json.loads(line)
        except ValueError:
            continue
        # Settled records, and leaders that led to none: files, waiting records and the
        # summary are other objects.
        if rec.get("kind") == "leader":
            rec["claim"] = "lost"
            found.append(rec)
            continue
        if rec.get("kind", "record") != "record":
            continue
        written = rec.get("written")
        claim = rec.get("outcome") or (claim_of(written) if written else "unverified")
        rec["claim"] = claim
        found.append(rec)
    if not found:
        # No report to read: take the snapshots written, named by what they claim.
        for entry in sorted(os.listdir(work)):
            if entry.endswith(".vz"):
                path = os.path.join(work, entry)
                found.append({"written": path, "claim": claim_of(entry), "position": None})
    return {"status": run.returncode, "records": found,
            "stderr": run.stderr.decode("utf-8", "replace")}


def judge(corpus, case, scan):
    """Matches SCANCASS's records to the case's expected ones, by position on the recording
    (or by snapshot where there is no position), and compares every snapshot written.
    Returns per expected record the best outcome reached, the wrong snapshots, the records
    matched to nothing, and whether the records came in order."""
    expected = case["records"]
    want = [expected_bytes(corpus, r) for r in expected]
    best = ["missing"] * len(expected)
    wrong = []
    extra = []
    order = []
    for rec in scan["records"]:
        path = rec.get("written")
        got = None
        if path:
            path = path if os.path.isabs(path) else os.path.join(os.getcwd(), path)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    got = f.read()
        index = match(expected, want, rec, got)
        claim = rec["claim"]
        if path and claim_of(path) != claim:
            wrong.append(f"{os.path.basename(path)} reported {claim}")
        if index is None:
            if claim in TRUSTED:
                wrong.append(f"{claim} record matching no record of the tape"
                             f" ({os.path.basename(path) if path else 'not written'})")
            else:
                extra.append(rec)
            continue
        if claim in TRUSTED and got != want[index]:
            why = "not written" if got is None else describe_difference(got, want[index])
            wrong.append(f"record {index + 1} {claim}: {why}")
            continue
        if claim == "cut" and expected[index]["expect"] != "cut":
            claim = "unverified"
        if RANK[claim] > RANK[best[index]]:
            best[index] = claim
        order.append(index)
    in_order = all(a <= b for a, b in zip(order, order[1:]))
    return {"best": best, "wrong": wrong, "extra": len(extra), "in_order": in_order,
            "status": scan["status"], "claims": [r["claim"] for r in scan["records"]]}


def expected_status(verdict):
    """SCANCASS's exit status for what it reported: 1 for nothing found, 0 when every record
    was verified or repaired, 2 otherwise."""
    claims = verdict["claims"]
    if not claims:
        return 1
    return 0 if all(c in TRUSTED for c in claims) else 2


def match(expected, want, rec, got):
    pos = rec.get("position")
    if pos is not None:
        for i, e in enumerate(expected):
            end = e.get("cut_time", e.get("end_time", e["position"]))
            if e["position"] - 1.5 <= pos <= end:
                return i
        return None
    if got is not None:
        for i, w in enumerate(want):
            if got[:HEADER] == w[:HEADER]:
                return i
    return None


def describe_difference(got, want):
    if len(got) != len(want):
        return f"{len(got)} bytes instead of {len(want)}"
    at = next(i for i in range(len(got)) if got[i] != want[i])
    where = "name" if 4 <= at < 21 else "type" if at == 21 else "address" if at < 24 else "body"
    return f"differs at byte {at} ({where}): {got[at]:#04x} instead of {want[at]:#04x}"


def outcome(case, verdict):
    """The case as a whole: 'verified' when every record that is whole on the recording was
    verified (and a cut one reported cut), 'repaired' when some were only repaired, else
    'failed'."""
    result = "verified"
    for e, got in zip(case["records"], verdict["best"]):
        if e["expect"] == "cut":
            if got != "cut":
                return "failed"
        elif got == "repaired":
            result = "repaired"
        elif got != "verified":
            return "failed"
    return result


def meets(case, verdict):
    """Whether every record reached what the case's table says it must."""
    for e, got in zip(case["records"], verdict["best"]):
        need = e["expect"]
        if need == "verified" and got != "verified":
            return False
        if need == "recovered" and got not in TRUSTED:
            return False
        if need == "cut" and got != "cut":
            return False
        if need == "found" and got == "missing":
            return False
    return True


def scan_case(scancass, corpus, case):
    with tempfile.TemporaryDirectory(prefix="scancass-") as work:
        scan = run_scancass(scancass, corpus, case, work)
        verdict = judge(corpus, case, scan)
    verdict["stderr"] = scan["stderr"]
    return verdict
