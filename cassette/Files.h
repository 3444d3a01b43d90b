// SPDX-License-Identifier: MIT
// The two file formats: the .vz snapshot header VZHDR, the 44-byte WAV header ENCASS writes
// (WAVHDR) and the 72-byte block DECASS reads (WAVEHDR). Every field is encoded and decoded
// at its offset, little-endian, so nothing depends on the host's byte order or padding.
#pragma once

#include "Cassette.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Little-endian fields at a byte offset.
constexpr std::uint16_t GetLE16(const BYTE* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
constexpr std::uint32_t GetLE32(const BYTE* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}
constexpr void PutLE32(BYTE* bytes, std::uint32_t value)
{
    bytes[0] = static_cast<BYTE>(value);
    bytes[1] = static_cast<BYTE>(value >> 8);
    bytes[2] = static_cast<BYTE>(value >> 16);
    bytes[3] = static_cast<BYTE>(value >> 24);
}

// ---- The .vz snapshot ------------------------------------------------------------------------

constexpr std::size_t kVzHeaderBytes = 24;
constexpr std::uint32_t kVzMagic = 0x2020;   // the bytes 0x20 0x20 0x00 0x00

struct VZHDR {
    std::uint32_t vzf_magic;                 // never examined when read
    BYTE vzf_filename[kNameBytes];           // name, then 0; or 17 bytes with no 0
    BYTE vzf_type;
    BYTE vzf_startaddr_l;
    BYTE vzf_startaddr_h;
};

using VzHeaderBytes = std::array<BYTE, kVzHeaderBytes>;

constexpr std::size_t kVzMagicAt = 0;
constexpr std::size_t kVzNameAt = 4;
constexpr std::size_t kVzTypeAt = kVzNameAt + kNameBytes;
constexpr std::size_t kVzStartLowAt = kVzTypeAt + 1;
constexpr std::size_t kVzStartHighAt = kVzStartLowAt + 1;
static_assert(kVzStartHighAt + 1 == kVzHeaderBytes, "VZHDR fields fill 24 bytes");

VZHDR DecodeVzHeader(const VzHeaderBytes& bytes);
VzHeaderBytes EncodeVzHeader(const VZHDR& header);

// Name bytes that go on tape: up to and including the first 0, at most 17.
int NameBytesOnTape(const VZHDR& header);
// Characters of the name shown on the console: up to the first 0, at most 17.
int NameLength(const BYTE (&name)[kNameBytes]);

// ---- The WAV file as ENCASS writes it ---------------------------------------------------------

constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::size_t kRiffSizeAt = 4;
constexpr std::size_t kDataSizeAt = 40;

// RIFF/WAVE, PCM, one channel, 22050 Hz, 22050 bytes/s, block align 1, 8 bits; the two
// sizes are zero here and filled in for each file.
constexpr std::array<BYTE, kWavHeaderBytes> WAVHDR = {
    'R', 'I', 'F', 'F', 0, 0, 0, 0,           // RIFF chunk size
    'W', 'A', 'V', 'E',
    'f', 'm', 't', ' ', 16, 0, 0, 0,          // format chunk of 16 bytes
    1, 0,                                     // PCM
    1, 0,                                     // channels
    0x22, 0x56, 0, 0,                         // 22050 samples per second
    0x22, 0x56, 0, 0,                         // 22050 bytes per second
    1, 0,                                     // block align
    8, 0,                                     // bits per sample
    'd', 'a', 't', 'a', 0, 0, 0, 0,           // data chunk size
};
static_assert(GetLE32(&WAVHDR[24]) == kSampleRate);

// The header of a file that carries `samples` sample bytes after it.
std::array<BYTE, kWavHeaderBytes> MakeWavHeader(std::uint32_t samples);

// ---- The WAV file as DECASS reads it ----------------------------------------------------------

// DECASS reads the first 72 bytes as one block and takes samples from offset 72 on, whatever
// the chunks say; of the block only channels, rate and sample width are tested.
constexpr std::size_t kWaveBlockBytes = 72;

struct WAVEHDR {
    char RIFF[4];
    std::int32_t nFileLength;
    char WAVE[4];
    char type[4];
    std::int32_t nLength;
    std::int16_t nFormat;
    std::int16_t nChannels;
    std::int32_t nSampleRate;
    std::int32_t nByteRate;
    std::int16_t nBlockAlign;
    std::int16_t nBitsPerSample;
    std::int32_t DATA[4];
    std::int32_t dLength;
    char filler[16];
};

using WaveBlockBytes = std::array<BYTE, kWaveBlockBytes>;

WAVEHDR DecodeWaveHeader(const WaveBlockBytes& bytes);
bool IsAcceptedWave(const WAVEHDR& header);
