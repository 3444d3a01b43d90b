// SPDX-License-Identifier: MIT
// ENCASS: turns a .vz snapshot into a WAV file carrying one cassette record, which the VZ300
// loads when the file is played into its cassette input. Usage: ENCASS vzfile.vz wavfile.wav
#include "Cassette.h"
#include "Console.h"
#include "Files.h"
#include "Modulator.h"
#include "Names.h"
#include "Stream.h"

#include <cstdio>
#include <cstring>

namespace {

// The console texts, in the order they can appear.
constexpr const char* kBanner = "\t\tENCASS - ";
constexpr const char* kTitle = "VZ to WAV file converter\n\n";
constexpr const char* kUsage = "Usage: ENCASS vzfile.vz wavfile.wav\n\n";
constexpr const char* kBadArguments = "error -- must specify input & output file\n";
constexpr const char* kOpening = "Opening VZ file......";
constexpr const char* kNoInput = "error -- file doesn't exist\n";
constexpr const char* kOpened = "OK!\n\n";
constexpr const char* kReadError = "error reading VZ file\n";
constexpr const char* kTooShort = "error -- not a VZ file (too short)\n";
constexpr const char* kTooLong = "error -- program too long (max 32767 bytes)\n";
constexpr const char* kConverting = "Converting to WAV audio file...";
constexpr const char* kSameFile = "error -- input and output are the same file\n";
constexpr const char* kNoOutput = "error creating WAV file\n";
constexpr const char* kWriteError = "error writing WAV file\n";
constexpr const char* kWritten = "OK!\n\n";
constexpr const char* kCompleted = "*** Operation completed ***\n";

// The program buffer: longer bodies are refused, never cut.
constexpr std::size_t kMaxBody = 32767;

// The names SCANCASS gives a program it could not verify, and what each means. A warning on
// standard error only: the console report stays as it is.
struct Untrusted {
    const char* suffix;
    const char* why;
};
constexpr Untrusted kUntrusted[] = {
    {".unverified.vz", "its checksum did not match when it was read from tape"},
    {".partial.vz", "the recording ended inside it, so its end is missing"},
    {".unconfirmed.vz", "its type or name was not confirmed when it was read from tape"},
};
constexpr const char* kWarning = "ENCASS: warning: ";
constexpr const char* kNotVerified = ": not verified: ";

// The reason a snapshot named by SCANCASS as untrusted is so, or nullptr.
const char* UntrustedReason(const char* path)
{
    const std::size_t length = std::strlen(path);
    for (const Untrusted& name : kUntrusted) {
        const std::size_t suffix = std::strlen(name.suffix);
        if (length > suffix && std::strcmp(path + length - suffix, name.suffix) == 0)
            return name.why;
    }
    return nullptr;
}

// The file name on standard error, its control bytes escaped.
void WarnUntrusted(const char* path, const char* why)
{
    std::fputs(kWarning, stderr);
    char shown[kEscapedByteMax];
    for (const char* c = path; *c != 0; ++c)
        std::fwrite(shown, 1, EscapeByte(static_cast<BYTE>(*c), shown), stderr);
    std::fputs(kNotVerified, stderr);
    std::fputs(why, stderr);
    std::fputc('\n', stderr);
}

}  // namespace

int main(int nArgs, char** chArgs)
{
    static ByteReader vzfile;
    static ByteWriter wavfile;
    static BYTE prgbufr[kMaxBody];

    ClearScreen();
    std::fputs(kBanner, stdout);
    std::fputs(kTitle, stdout);
    std::fputs(kUsage, stdout);
    if (nArgs != 3)
        Fail(kBadArguments);

    std::fputs(kOpening, stdout);
    std::FILE* vzstream = std::fopen(chArgs[1], "rb");
    if (vzstream == nullptr)
        Fail(kNoInput);
    std::fputs(kOpened, stdout);
    OpenReader(vzfile, vzstream);

    VzHeaderBytes headerbytes{};
    const std::size_t got = ReadBlock(vzfile, headerbytes.data(), headerbytes.size());
    if (vzfile.failed)
        Fail(kReadError);
    if (got < headerbytes.size())
        Fail(kTooShort);
    const VZHDR vzf = DecodeVzHeader(headerbytes);

    std::uint16_t prglen = 0;
    BYTE vzbyte = 0;
    while (ReadByte(vzfile, vzbyte)) {
        if (prglen == kMaxBody)
            Fail(kTooLong);
        prgbufr[prglen++] = vzbyte;
    }
    if (vzfile.failed)
        Fail(kReadError);

    const std::uint16_t startaddress = MakeWord(vzf.vzf_startaddr_l, vzf.vzf_startaddr_h);
    const std::uint16_t endaddress = EndAddress(startaddress, prglen);
    const int namebytes = NameBytesOnTape(vzf);

    std::fputs("File name     : ", stdout);
    PrintName(vzf.vzf_filename, static_cast<std::size_t>(NameLength(vzf.vzf_filename)));
    std::fputs("\n", stdout);
    std::printf("File type     : %02X\n", vzf.vzf_type);
    std::printf("Start Address : %04X\n", startaddress);
    std::printf("End Address   : %04X\n", endaddress);
    std::printf("Size in bytes : %i\n\n", static_cast<int>(prglen));

    std::fputs(kConverting, stdout);
    // Creating the WAV file empties it: were it the snapshot, the program would be lost.
    if (IsSameFile(vzstream, chArgs[2]))
        Fail(kSameFile);
    std::FILE* wavstream = std::fopen(chArgs[2], "wb");
    if (wavstream == nullptr)
        Fail(kNoOutput);
    OpenWriter(wavfile, wavstream);

    const std::uint32_t samples = RecordSamples(static_cast<std::uint32_t>(namebytes), prglen);
    ReserveFileSpace(wavstream, kWavHeaderBytes + std::uint64_t{samples});
    for (BYTE wavbyte : MakeWavHeader(samples))
        WriteByte(wavfile, wavbyte);
    wrSilence(wavfile);
    for (int i = 0; i < kLeaderBytes; ++i)
        wrVZbyte(wavfile, kLeaderByte);
    for (int i = 0; i < kPreambleBytes; ++i)
        wrVZbyte(wavfile, kPreambleByte);
    wrVZbyte(wavfile, vzf.vzf_type);
    for (int i = 0; i < namebytes; ++i)
        wrVZbyte(wavfile, vzf.vzf_filename[i]);
    wrGap(wavfile);

    std::uint16_t sum = 0;
    for (BYTE address : {vzf.vzf_startaddr_l, vzf.vzf_startaddr_h, LowByte(endaddress),
                         HighByte(endaddress)}) {
        sum = AddToChecksum(sum, address);
        wrVZbyte(wavfile, address);
    }
    for (std::size_t i = 0; i < prglen; ++i) {
        sum = AddToChecksum(sum, prgbufr[i]);
        wrVZbyte(wavfile, prgbufr[i]);
    }
    wrVZbyte(wavfile, LowByte(sum));
    wrVZbyte(wavfile, HighByte(sum));
    wrSilence(wavfile);

    // The output may be a device: a failure is reported, and the file is left as it is.
    const bool written = FinishWriter(wavfile);
    if (std::fclose(wavstream) != 0 || !written)
        Fail(kWriteError);
    std::fputs(kWritten, stdout);
    std::fputs(kCompleted, stdout);
    if (const char* why = UntrustedReason(chArgs[1]))
        WarnUntrusted(chArgs[1], why);
    std::fclose(vzstream);
    return 0;
}
