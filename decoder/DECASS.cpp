// SPDX-License-Identifier: MIT
// DECASS: turns a WAV recording of one VZ300 cassette record into a .vz snapshot and checks
// the record's checksum. Usage: DECASS wavfile.wav vzfile.vz
// Exit status: 0 a verified snapshot, 1 a fatal error, 2 a snapshot whose checksum failed.
#include "Cassette.h"
#include "Console.h"
#include "Demodulator.h"
#include "Files.h"
#include "Stream.h"

#include <cstdio>

namespace {

// The console texts, in the order they can appear. Phase labels are 22 characters.
constexpr const char* kBanner = "\t\tDECASS - ";
constexpr const char* kTitle = "WAV file to .VZ converter\n\n";
constexpr const char* kUsage = "Usage: DECASS wavfile.wav vzfile.vz\n\n";
constexpr const char* kBadArguments = "error -- must specify input & output file\n";
constexpr const char* kOpening = "Opening WAV file......";
constexpr const char* kNoInput = "error -- file doesn't exist\n";
constexpr const char* kOK = "OK!\n";
constexpr const char* kBadFormat = "error - WAV file must be 22050hz 8 bit mono\n";
constexpr const char* kSameFile = "error -- input and output are the same file\n";
constexpr const char* kNoOutput = "error -- couldn't create output file\n";
constexpr const char* kSearching = "Searching for signal..";
constexpr const char* kNoSignal = "error -- no signal found\n";
constexpr const char* kSynching = "Synching to leader....";
constexpr const char* kFinding = "Finding preamble......";
constexpr const char* kNoPreamble = "error finding preamble\n";
constexpr const char* kBadPreamble = "error reading preamble";
constexpr const char* kReadingHeader = "Reading tape header...\n\n";
constexpr const char* kCreating = "Creating VZ file......";
constexpr const char* kWriteError = "error -- couldn't write output file\n";
constexpr const char* kComparing = "Comparing checksum....";
constexpr const char* kMismatch = "error --  try resampling tape\n";
constexpr const char* kCompleted = "\n*** Operation completed ***\n";

// The signal search ends at the first sample this loud.
constexpr BYTE kSignalThreshold = 0x90;

constexpr int kStatusChecksumFailed = 2;

}  // namespace

int main(int nArgs, char** chArgs)
{
    static SampleReader wavfile;

    ClearScreen();
    std::fputs(kBanner, stdout);
    std::fputs(kTitle, stdout);
    std::fputs(kUsage, stdout);
    if (nArgs != 3)
        Fail(kBadArguments);

    std::fputs(kOpening, stdout);
    std::FILE* wavstream = std::fopen(chArgs[1], "rb");
    if (wavstream == nullptr)
        Fail(kNoInput);
    std::fputs(kOK, stdout);
    OpenSamples(wavfile, wavstream);

    // The header comes before any sample, so it is read from the stream itself: no block of
    // samples is left behind yet.
    WaveBlockBytes block{};
    if (ReadBlock(wavfile.bytes, block.data(), block.size()) < block.size() ||
        !IsAcceptedWave(DecodeWaveHeader(block)))
        Fail(kBadFormat);

    // Creating the snapshot empties it: were it the recording, the tape would be lost.
    if (IsSameFile(wavstream, chArgs[2]))
        Fail(kSameFile);
    std::FILE* vzfile = std::fopen(chArgs[2], "wb");
    if (vzfile == nullptr)
        Fail(kNoOutput);

    std::fputs(kSearching, stdout);
    bool more = true;
    ReadWhile(wavfile, [](BYTE wavbyte) { return wavbyte < kSignalThreshold; }, 0xFF, more);
    if (!more) {
        if (wavfile.bytes.failed)
            EndOfRecording();
        Fail(kNoSignal);
    }
    std::fputs(kOK, stdout);

    std::fputs(kSynching, stdout);
    BYTE vzbyte = 0;
    do
        vzbyte = ReadVZbyte(wavfile);
    while (vzbyte != kLeaderByte);
    std::fputs(kOK, stdout);

    std::fputs(kFinding, stdout);
    while (vzbyte == kLeaderByte)
        vzbyte = ReadVZbyte(wavfile);
    if (vzbyte != kPreambleByte)
        Fail(kNoPreamble);
    for (int i = 1; i < kPreambleBytes; ++i)
        if (ReadVZbyte(wavfile) != kPreambleByte)
            Fail(kBadPreamble);
    std::fputs(kOK, stdout);

    std::fputs(kReadingHeader, stdout);
    VZHDR vzf{};
    vzf.vzf_magic = kVzMagic;
    vzf.vzf_type = ReadVZbyte(wavfile);
    std::printf("File type         : %02X\n", vzf.vzf_type);

    for (int i = 0; i < kNameBytes; ++i) {
        vzf.vzf_filename[i] = ReadVZbyte(wavfile);
        if (vzf.vzf_filename[i] == 0)
            break;
    }
    std::fputs("Filename          : ", stdout);
    PrintName(vzf.vzf_filename, static_cast<std::size_t>(NameLength(vzf.vzf_filename)));
    std::fputs("\n", stdout);

    std::uint16_t sum = 0;
    vzf.vzf_startaddr_l = ReadVZbyte(wavfile);
    sum = AddToChecksum(sum, vzf.vzf_startaddr_l);
    vzf.vzf_startaddr_h = ReadVZbyte(wavfile);
    sum = AddToChecksum(sum, vzf.vzf_startaddr_h);
    const std::uint16_t startaddress = MakeWord(vzf.vzf_startaddr_l, vzf.vzf_startaddr_h);
    std::printf("Start Address     : %04X\n", startaddress);

    const BYTE endlow = ReadVZbyte(wavfile);
    sum = AddToChecksum(sum, endlow);
    const BYTE endhigh = ReadVZbyte(wavfile);
    sum = AddToChecksum(sum, endhigh);
    const std::uint16_t endaddress = MakeWord(endlow, endhigh);
    std::printf("End Address       : %04X\n", endaddress);

    const auto size = static_cast<std::uint16_t>(endaddress - startaddress);
    std::printf("Size in bytes     : %u\n\n", static_cast<unsigned>(size));

    // Each byte goes to the snapshot as soon as it is decoded, so a recording that ends
    // early leaves everything decoded before the end.
    std::fputs(kCreating, stdout);
    const VzHeaderBytes header = EncodeVzHeader(vzf);
    std::fwrite(header.data(), 1, header.size(), vzfile);
    for (std::uint32_t i = 0; i < size; ++i) {
        vzbyte = ReadVZbyte(wavfile);
        sum = AddToChecksum(sum, vzbyte);
        std::fputc(vzbyte, vzfile);
    }
    if (std::fflush(vzfile) != 0 || std::ferror(vzfile))
        Fail(kWriteError);
    std::fputs(kOK, stdout);

    std::fputs(kComparing, stdout);
    const BYTE chklow = ReadVZbyte(wavfile);
    const BYTE chkhigh = ReadVZbyte(wavfile);
    const bool verified = MakeWord(chklow, chkhigh) == sum;
    std::fputs(verified ? kOK : kMismatch, stdout);

    std::fclose(wavstream);
    if (std::fclose(vzfile) != 0)
        Fail(kWriteError);
    std::fputs(kCompleted, stdout);
    return verified ? 0 : kStatusChecksumFailed;
}
