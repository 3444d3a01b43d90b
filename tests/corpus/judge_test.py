#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The corpus judge on made-up reports: a wrong snapshot must never pass as right, whatever
# byte is wrong and however the record was reported.
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import judge  # noqa: E402

SOURCE = (b"VZF0" + b"HELLO\x00JUNK\x01\x02\x03\x04\x05\x06\x07" + bytes([0xF1, 0xE9, 0x7A])
          + bytes(range(40)))
SEVENTEEN = b"\x20\x20\x00\x00" + b"ABCDEFGHIJKLMNOPQ" + bytes([0xF0, 0x00, 0x80]) + b"\x55" * 9


class Corpus:
    """A corpus folder with two snapshots and a case of two records."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        os.makedirs(os.path.join(self.dir.name, "snapshots"))
        for name, data in (("a.vz", SOURCE), ("b.vz", SEVENTEEN)):
            with open(os.path.join(self.dir.name, "snapshots", name), "wb") as f:
                f.write(data)
        self.case = {"id": "t", "files": ["t.wav"], "records": [
            {"vz": "snapshots/a.vz", "expect": "verified", "position": 2.0, "end_time": 9.0},
            {"vz": "snapshots/b.vz", "expect": "verified", "position": 12.0, "end_time": 19.0}]}

    def write(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def judge(self, reported):
        return judge.judge(self.dir.name, self.case, {"status": 0, "records": reported})


def flipped(data, at):
    return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]


class ExpectedSnapshot(unittest.TestCase):
    def test_name_field_ends_at_its_zero_and_signature_is_the_readers(self):
        want = judge.expected_snapshot(SOURCE)
        self.assertEqual(want[:4], b"\x20\x20\x00\x00")
        self.assertEqual(want[4:21], b"HELLO" + bytes(12))
        self.assertEqual(want[21:], SOURCE[21:])

    def test_seventeen_characters_fill_the_field(self):
        self.assertEqual(judge.expected_snapshot(SEVENTEEN), SEVENTEEN)


class Judge(unittest.TestCase):
    def setUp(self):
        self.c = Corpus()
        self.a = judge.expected_snapshot(SOURCE)
        self.b = SEVENTEEN

    def tearDown(self):
        self.c.dir.cleanup()

    def test_right_snapshots_in_order(self):
        v = self.c.judge([
            {"claim": "verified", "position": 2.1, "written": self.c.write("A.vz", self.a)},
            {"claim": "repaired", "position": 12.5, "written": self.c.write("B.repaired.vz", self.b)}])
        self.assertEqual(v["best"], ["verified", "repaired"])
        self.assertEqual(v["wrong"], [])
        self.assertTrue(v["in_order"])

    def test_any_wrong_byte_of_a_trusted_snapshot_is_wrong(self):
        # Signature, each name byte (the 17th ends at the gap), type, address, body.
        for at in [0, 4, 12, 20, 21, 22, 23, 24, len(self.b) - 1]:
            for claim, name in (("verified", "B.vz"), ("repaired", "B.repaired.vz")):
                with self.subTest(at=at, claim=claim):
                    v = self.c.judge([{"claim": claim, "position": 12.0,
                                       "written": self.c.write(name, flipped(self.b, at))}])
                    self.assertEqual(len(v["wrong"]), 1)
                    self.assertEqual(v["best"], ["missing", "missing"])

    def test_a_snapshot_one_byte_short_or_long_is_wrong(self):
        for data in (self.a[:-1], self.a + b"\x00"):
            v = self.c.judge([{"claim": "verified", "position": 2.0,
                               "written": self.c.write("A.vz", data)}])
            self.assertEqual(len(v["wrong"]), 1)

    def test_trusted_record_where_the_tape_has_none_is_wrong(self):
        v = self.c.judge([{"claim": "verified", "position": 10.5,
                           "written": self.c.write("A.vz", self.a)}])
        self.assertEqual(len(v["wrong"]), 1)

    def test_trusted_record_not_written_is_wrong(self):
        v = self.c.judge([{"claim": "verified", "position": 2.0, "written": None}])
        self.assertEqual(len(v["wrong"]), 1)

    def test_file_name_that_claims_more_than_the_report_is_wrong(self):
        v = self.c.judge([{"claim": "unverified", "position": 2.0,
                           "written": self.c.write("A.vz", self.a)}])
        self.assertEqual(len(v["wrong"]), 1)

    def test_untrusted_records_are_never_wrong_and_unmatched_ones_extra(self):
        v = self.c.judge([
            {"claim": "unverified", "position": 2.0,
             "written": self.c.write("A.unverified.vz", flipped(self.a, 30))},
            {"claim": "unverified", "position": 30.0, "written": None}])
        self.assertEqual(v["wrong"], [])
        self.assertEqual(v["best"], ["unverified", "missing"])
        self.assertEqual(v["extra"], 1)

    def test_records_reported_backwards_are_out_of_order(self):
        v = self.c.judge([
            {"claim": "verified", "position": 12.0, "written": self.c.write("B.vz", self.b)},
            {"claim": "verified", "position": 2.0, "written": self.c.write("A.vz", self.a)}])
        self.assertFalse(v["in_order"])

    def test_best_reading_of_several_counts(self):
        v = self.c.judge([
            {"claim": "unverified", "position": 2.0, "written": None},
            {"claim": "verified", "position": 2.0, "written": self.c.write("A.vz", self.a)}])
        self.assertEqual(v["best"][0], "verified")

    def test_a_cut_report_counts_only_where_the_file_was_cut(self):
        v = self.c.judge([{"claim": "cut", "position": 2.0, "written": None}])
        self.assertEqual(v["best"][0], "unverified")
        self.c.case["records"][0]["expect"] = "cut"
        v = self.c.judge([{"claim": "cut", "position": 2.0, "written": None}])
        self.assertEqual(v["best"][0], "cut")

    def test_without_positions_snapshots_match_by_header(self):
        v = self.c.judge([{"claim": "verified", "position": None,
                           "written": self.c.write("B.vz", self.b)}])
        self.assertEqual(v["best"], ["missing", "verified"])

    def test_outcome_and_expectations(self):
        case = self.c.case
        v = {"best": ["verified", "repaired"]}
        self.assertEqual(judge.outcome(case, v), "repaired")
        self.assertFalse(judge.meets(case, v))
        case["records"][1]["expect"] = "recovered"
        self.assertTrue(judge.meets(case, v))
        self.assertEqual(judge.outcome(case, {"best": ["verified", "unverified"]}), "failed")

    def test_exit_status_for_what_was_reported(self):
        self.assertEqual(judge.expected_status({"claims": []}), 1)
        self.assertEqual(judge.expected_status({"claims": ["verified", "repaired"]}), 0)
        self.assertEqual(judge.expected_status({"claims": ["verified", "cut"]}), 2)


if __name__ == "__main__":
    unittest.main()
