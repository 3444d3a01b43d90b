// SPDX-License-Identifier: MIT
// Field-by-field encoding of the snapshot header and both WAV headers.
#include "Files.h"

#include <cstring>

namespace {

std::int32_t GetSigned32(const BYTE* bytes)
{
    // The cast keeps the bit pattern as two's complement, so the bytes FF FF FF FF give -1.
    return static_cast<std::int32_t>(GetLE32(bytes));
}
std::int16_t GetSigned16(const BYTE* bytes)
{
    return static_cast<std::int16_t>(GetLE16(bytes));
}

}  // namespace

VZHDR DecodeVzHeader(const VzHeaderBytes& bytes)
{
    VZHDR header{};
    header.vzf_magic = GetLE32(&bytes[kVzMagicAt]);
    // All 17 bytes are copied, including any after the first 0; NameLength and NameBytesOnTape
    // decide later how many count.
    std::memcpy(header.vzf_filename, &bytes[kVzNameAt], kNameBytes);
    header.vzf_type = bytes[kVzTypeAt];
    header.vzf_startaddr_l = bytes[kVzStartLowAt];
    header.vzf_startaddr_h = bytes[kVzStartHighAt];
    return header;
}

VzHeaderBytes EncodeVzHeader(const VZHDR& header)
{
    VzHeaderBytes bytes{};
    PutLE32(&bytes[kVzMagicAt], header.vzf_magic);
    std::memcpy(&bytes[kVzNameAt], header.vzf_filename, kNameBytes);
    bytes[kVzTypeAt] = header.vzf_type;
    bytes[kVzStartLowAt] = header.vzf_startaddr_l;
    bytes[kVzStartHighAt] = header.vzf_startaddr_h;
    return bytes;
}

int NameLength(const BYTE (&name)[kNameBytes])
{
    int length = 0;
    // The bound is tested first, so a name that fills all 17 bytes without a 0 ends the loop
    // before a read past the array.
    while (length < kNameBytes && name[length] != 0)
        ++length;
    return length;
}

int NameBytesOnTape(const VZHDR& header)
{
    const int length = NameLength(header.vzf_filename);
    // The terminator counts only where there is room for one: 3 characters give 4 bytes, 16 give
    // 17, and 17 also give 17, with no 0.
    return length < kNameBytes ? length + 1 : kNameBytes;
}

std::array<BYTE, kWavHeaderBytes> MakeWavHeader(std::uint32_t samples)
{
    std::array<BYTE, kWavHeaderBytes> header = WAVHDR;
    // A RIFF size leaves out its own tag and size field, 8 bytes, so 125348 samples give 125384
    // here.
    PutLE32(&header[kRiffSizeAt], static_cast<std::uint32_t>(kWavHeaderBytes - 8) + samples);
    PutLE32(&header[kDataSizeAt], samples);
    return header;
}

WAVEHDR DecodeWaveHeader(const WaveBlockBytes& bytes)
{
    WAVEHDR header{};
    // The lambdas share this cursor by reference and each moves it on, so the calls below must
    // stay in file order; their widths add up to the block's 72 bytes.
    const BYTE* at = bytes.data();
    auto chars = [&at](char* field, std::size_t count) {
        std::memcpy(field, at, count);
        at += count;
    };
    auto int32 = [&at]() {
        const std::int32_t value = GetSigned32(at);
        at += 4;
        return value;
    };
    auto int16 = [&at]() {
        const std::int16_t value = GetSigned16(at);
        at += 2;
        return value;
    };
    chars(header.RIFF, sizeof header.RIFF);
    header.nFileLength = int32();
    chars(header.WAVE, sizeof header.WAVE);
    chars(header.type, sizeof header.type);
    header.nLength = int32();
    header.nFormat = int16();
    header.nChannels = int16();
    header.nSampleRate = int32();
    header.nByteRate = int32();
    header.nBlockAlign = int16();
    header.nBitsPerSample = int16();
    // These words start at offset 36, so after a plain 44-byte header the first two hold the data
    // tag and size, and the rest are already samples.
    for (std::int32_t& word : header.DATA)
        word = int32();
    header.dLength = int32();
    chars(header.filler, sizeof header.filler);
    return header;
}

bool IsAcceptedWave(const WAVEHDR& header)
{
    return header.nSampleRate == static_cast<std::int32_t>(kSampleRate) &&
           header.nBitsPerSample == 8 && header.nChannels == 1;
}
