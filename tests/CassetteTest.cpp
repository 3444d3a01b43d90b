// SPDX-License-Identifier: MIT
// The shared definitions: header encodings, the WAV block test and the record arithmetic.
#include "Cassette.h"
#include "Files.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes8 = std::vector<BYTE>;

TEST(Snapshot, HeaderRoundTripsAtItsOffsets)
{
    VzHeaderBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<BYTE>(i + 1);
    const VZHDR header = DecodeVzHeader(bytes);
    EXPECT_EQ(header.vzf_magic, 0x04030201u);
    EXPECT_EQ(header.vzf_filename[0], 5);
    EXPECT_EQ(header.vzf_filename[16], 21);
    EXPECT_EQ(header.vzf_type, 22);
    EXPECT_EQ(header.vzf_startaddr_l, 23);
    EXPECT_EQ(header.vzf_startaddr_h, 24);
    EXPECT_EQ(EncodeVzHeader(header), bytes);
}

TEST(Snapshot, NameBytesOnTape)
{
    struct {
        const char* field;   // 17 bytes
        int shown;
        int ontape;
    } cases[] = {
        {"\0XXXXXXXXXXXXXXXX", 0, 1},
        {"HELLO\0XXXXXXXXXXX", 5, 6},
        {"ABCDEFGHIJKLMNOP\0", 16, 17},
        {"ABCDEFGHIJKLMNOPQ", 17, 17},
    };
    for (const auto& c : cases) {
        VZHDR header{};
        std::copy_n(c.field, kNameBytes, header.vzf_filename);
        EXPECT_EQ(NameLength(header.vzf_filename), c.shown);
        EXPECT_EQ(NameBytesOnTape(header), c.ontape);
    }
}

TEST(Record, ChecksumAndAddressesWrap)
{
    // Start 0x8000 and body 1 2 3: end 0x8003, sum 0x0109.
    std::uint16_t sum = 0;
    for (BYTE b : Bytes8{0x00, 0x80, 0x03, 0x80, 0x01, 0x02, 0x03})
        sum = AddToChecksum(sum, b);
    EXPECT_EQ(sum, 0x0109);
    EXPECT_EQ(EndAddress(0xFFF0, 100), 0x0054);
    EXPECT_EQ(EndAddress(0x8001, 32767), 0x0000);
    // 0x0000 with 300 x 0xFF: 0x01 + 0x2C + 76500 = 76545, kept as 0x2B01.
    sum = 0;
    for (BYTE b : Bytes8{0x00, 0x00, 0x2C, 0x01})
        sum = AddToChecksum(sum, b);
    for (int i = 0; i < 300; ++i)
        sum = AddToChecksum(sum, 0xFF);
    EXPECT_EQ(sum, 0x2B01);
}

TEST(Wave, HeaderCarriesTheSizes)
{
    const auto header = MakeWavHeader(125652);
    EXPECT_EQ(GetLE32(&header[4]), 125688u);
    EXPECT_EQ(GetLE32(&header[40]), 125652u);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(header.begin() + 36, header.begin() + 40), "data");
}

TEST(Wave, BlockTestLooksAtThreeFieldsOnly)
{
    WaveBlockBytes block{};
    std::copy(WAVHDR.begin(), WAVHDR.end(), block.begin());
    EXPECT_TRUE(IsAcceptedWave(DecodeWaveHeader(block)));

    WaveBlockBytes bare{};   // no tags at all: only channels, rate and bits set
    bare[22] = 1;
    PutLE32(&bare[24], 22050);
    bare[34] = 8;
    EXPECT_TRUE(IsAcceptedWave(DecodeWaveHeader(bare)));

    struct {
        std::size_t at;
        BYTE value;
    } breaks[] = {{22, 2}, {23, 1}, {24, 0x44}, {25, 0xAC}, {26, 1}, {27, 0x80}, {34, 16}, {35, 1}};
    for (const auto& b : breaks) {
        WaveBlockBytes broken = bare;
        broken[b.at] = b.value;
        EXPECT_FALSE(IsAcceptedWave(DecodeWaveHeader(broken))) << "byte " << b.at;
    }
}

}  // namespace
