// SPDX-License-Identifier: MIT
// ENCASS then DECASS: every snapshot comes back byte for byte with its checksum verified,
// also after the WAV has been through sox, a tool nobody here wrote.
#include "Harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The snapshot DECASS writes back: magic 0x20 0x20 0 0 and the name field zero-filled after
// the name's terminator.
Bytes AsDecoded(Bytes snapshot)
{
    // The explicit count of 4 carries the zeros inside the literal across. The parameter is a
    // copy, so the caller's snapshot keeps its own magic.
    std::copy_n("\x20\x20\x00\x00", 4, snapshot.begin());
    bool ended = false;
    // Indexes 4 to 20 are the 17-byte name field; a name that fills it has no zero, so nothing is
    // cleared.
    for (std::size_t i = 4; i < 21; ++i) {
        // Tested before `ended` is updated, so clearing starts after the first zero: with AB, 0,
        // JUNK the zero at index 6 sets the flag and indexes 7 to 10 are wiped.
        if (ended)
            snapshot[i] = 0;
        ended = ended || snapshot[i] == 0;
    }
    return snapshot;
}

struct TripCase {
    const char* what;
    Bytes snapshot;
};

class RoundTrip : public TableTest<TripCase> {};

TEST_P(RoundTrip, GivesTheSnapshotBack)
{
    const TripCase& c = GetParam();
    TempDir dir;
    WriteFile(dir.File("in.vz"), c.snapshot);
    ASSERT_EQ(RunTool(EncassPath(), {dir.File("in.vz"), dir.File("tape.wav")}).status, 0);
    const RunResult run = RunTool(DecassPath(), {dir.File("tape.wav"), dir.File("out.vz")});
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.out;
    // Matching both lines as one string also proves that nothing was printed between the checksum
    // verdict and the end.
    EXPECT_NE(run.out.find("Comparing checksum....OK!\n\n*** Operation completed ***\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(ReadFile(dir.File("out.vz")) == AsDecoded(c.snapshot)) << c.what;
}

std::vector<TripCase> TripCases()
{
    // The wrap rows pass 16 bits: 0xFFF0 + 100 is 0x10054, leaving 0x0054 as end address, and 300
    // bytes of 0xFF sum to 76500, above 65535. The explicit length 7 keeps the zero inside
    // AB\0JUNK, where a plain literal would stop at it.
    std::vector<TripCase> cases = {
        {"empty name and body", MakeSnapshot("", 0x00, 0x8000, {})},
        {"17 characters ending in a 0 bit", MakeSnapshot("SEVENTEEN_CHARS_Z", 0xF0, 0x7AE9, {1})},
        {"17 characters ending in a 1 bit", MakeSnapshot("SEVENTEEN_CHARS_Q", 0xF1, 0x7AE9, {1})},
        {"bytes after the zero", MakeSnapshot(std::string("AB\0JUNK", 7), 0xF0, 0x7AE9, {1, 2})},
        {"small body", MakeSnapshot("HELLO", 0xF0, 0x7AE9, {0x00, 0xFF, 0x80, 0x7F, 0xFE, 0x01})},
        {"largest body", MakeSnapshot("BIG", 0xF1, 0x8000, RandomBytes(32767, 1))},
        {"address wrap", MakeSnapshot("WRAP", 0xF1, 0xFFF0, RandomBytes(100, 2))},
        {"checksum wrap", MakeSnapshot("SUM", 0xF1, 0x0000, Bytes(300, 0xFF))},
    };
    Bytes magic = MakeSnapshot("M", 0xF0, 0x7AE9, {5});
    std::copy_n("VZF0", 4, magic.begin());
    cases.push_back({"other magic", magic});
    const char* const random[] = {"random, seed 1", "random, seed 2", "random, seed 3",
                                  "random, seed 4"};
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        // Random names of every length, random types, addresses and bodies.
        Bytes name = RandomBytes(17, seed * 11);
        // Gives lengths 4, 8, 12 and 16 for seeds 1 to 4, within the 17-byte field.
        const std::size_t length = seed * 4 % 18;
        // A random zero inside the name becomes 1, since it would end the name early; everything
        // past the length becomes 0.
        for (std::size_t i = 0; i < 17; ++i)
            if (i >= length || name[i] == 0)
                name[i] = i >= length ? 0 : 1;
        const Bytes header = RandomBytes(4, seed * 13);
        Bytes snapshot = MakeSnapshot(std::string(name.begin(), name.end()), header[0],
                                      static_cast<std::uint16_t>(header[1] | header[2] << 8),
                                      RandomBytes(seed * 700, seed));
        // The case stores only the label's pointer, which stays valid because string literals last
        // for the whole run.
        cases.push_back({random[seed - 1], snapshot});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Snapshots, RoundTrip, Rows(TripCases()));

// What a sound editor might do to a tape file; each must still decode and verify.
TEST(RoundTrip, SurvivesSoxProcessing)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox (Debian's sox) is not installed";
    const char* effects[] = {
        "-r 44100 tmp44.wav && sox -D tmp44.wav -r 22050 out.wav",   // resampled and back
        "-D out.wav vol 0.8",                                        // amplitude scaled
        "-D out.wav vol 0.5",
        "-D out.wav lowpass 6000",                                   // lightly filtered
    };
    TempDir dir;
    const Bytes snapshot = MakeSnapshot("SOX", 0xF0, 0x7AE9, RandomBytes(2000, 9));
    WriteFile(dir.File("in.vz"), snapshot);
    ASSERT_EQ(RunTool(EncassPath(), {dir.File("in.vz"), dir.File("tape.wav")}).status, 0);
    for (const char* effect : effects) {
        // Removing out.wav first keeps one effect's result from standing in for the next. The cd
        // affects only the shell that system starts, so the test's own folder stays the same.
        const std::string command = "cd '" + dir.Path() + "' && rm -f out.wav && sox -D tape.wav " +
                                    effect + " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << effect;
        const RunResult run = RunTool(DecassPath(), {dir.File("out.wav"), dir.File("out.vz")});
        EXPECT_EQ(run.status, 0) << effect << "\n" << run.out;
        // No AsDecoded needed: MakeSnapshot already gives the standard magic and a zero-filled
        // name.
        EXPECT_TRUE(ReadFile(dir.File("out.vz")) == snapshot) << effect;
    }
}

}  // namespace
