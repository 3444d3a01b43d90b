// SPDX-License-Identifier: MIT
// SCANCASS's pictures of what failed: which places of a record are drawn, and the picture of
// a stretch made by hand, read as SVG by what it must hold.
#include "Inspect.h"

#include "Harness.h"
#include "ScancassFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A record of 40 bytes, 14 ms apart from 2.0 s on, with bytes damaged as the case says.
FoundRecord Timed(const std::vector<std::pair<std::size_t, ByteTrust>>& damage)
{
    FoundRecord record = CleanRecord("side-a.wav", "GAME", 0x7AE9, Counting(40));
    record.channel = Channel::Mix;
    for (std::size_t i = 0; i < record.body.size(); ++i)
        record.bytetime.push_back(2.0 + 0.014 * static_cast<double>(i));
    for (const auto& [index, trust] : damage)
        record = Damaged(record, index, static_cast<BYTE>(record.body[index] ^ 1), trust);
    return record;
}

struct PlacesCase {
    const char* what;
    FoundRecord record;
    std::vector<std::string> labels;
};

std::vector<PlacesCase> PlacesCases()
{
    FoundRecord header = Timed({});
    header.outcome = Outcome::Mismatch;
    header.headerdoubtful = true;
    header.firstdoubtful = 1.5;
    FoundRecord cut = Cut(Timed({}), 20, 2.3);
    FoundRecord unconfirmed = Timed({});
    unconfirmed.outcome = Outcome::Unconfirmed;
    unconfirmed.nameconfirmed = false;
    std::vector<std::pair<std::size_t, ByteTrust>> many;
    for (std::size_t i = 0; i < 40; i += 4)
        many.emplace_back(i, ByteTrust::Doubtful);
    return {
        {"a verified record has none", Timed({}), {}},
        {"each byte not clean", Timed({{3, ByteTrust::Doubtful}, {30, ByteTrust::Repaired}}),
         {"7AEC", "7B07"}},
        {"neighbours share a picture",
         Timed({{10, ByteTrust::Doubtful}, {11, ByteTrust::Doubtful}, {12, ByteTrust::Doubtful},
                {13, ByteTrust::Doubtful}}),
         {"7AF3", "7AF6"}},
        {"a doubtful header", header, {"header"}},
        {"a name not confirmed", unconfirmed, {"header"}},
        {"a cut record", cut, {"cut"}},
        {"the first eight places at most", Timed(many),
         {"7AE9", "7AED", "7AF1", "7AF5", "7AF9", "7AFD", "7B01", "7B05"}},
    };
}

class InspectPlacesOf : public TableTest<PlacesCase> {};

TEST_P(InspectPlacesOf, RecordsNotVerified)
{
    const PlacesCase& c = GetParam();
    std::vector<std::string> labels;
    for (const InspectPlace& place : InspectPlaces(c.record))
        labels.push_back(place.label);
    EXPECT_EQ(labels, c.labels);
}

INSTANTIATE_TEST_SUITE_P(Places, InspectPlacesOf, Rows(PlacesCases()));

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A stretch of three bytes with two edges: the picture holds both series, both edges, the
// bytes with their values, trust and bits, and the damaged one marked.
TEST(InspectPicture, HoldsTheSignalTheEdgesAndTheBytes)
{
    const FoundRecord record = Timed({{5, ByteTrust::Doubtful}});
    const InspectPlace place = InspectPlaces(record).front();
    Stretch stretch;
    stretch.rate = 1000;
    stretch.start = 2.056;
    for (int i = 0; i < 42; ++i) {
        stretch.samples.push_back(i % 10 < 5 ? 0.5f : -0.5f);
        stretch.conditioned.push_back(i % 10 < 5 ? 0.4f : -0.4f);
    }
    stretch.edges = {{2.061, false}, {2.066, true}};
    const std::string svg = StretchSvg(stretch, record, place);
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" "
                        "height=\"400\"",
                        0),
              0u);
    char value[3];
    std::snprintf(value, sizeof value, "%02X", record.body[5]);
    EXPECT_NE(svg.find("\"GAME\" | byte 7AEE = " + std::string(value) +
                       ", doubtful | at 00:02.070 | unverified"),
              std::string::npos)
        << svg;
    EXPECT_EQ(Count(svg, "<polyline"), 2u);
    EXPECT_EQ(Count(svg, "stroke=\"#d02020\""), 1u);   // the rising edge
    EXPECT_EQ(Count(svg, "stroke=\"#10a040\""), 1u);   // the falling edge
    EXPECT_EQ(Count(svg, "stroke=\"#c00000\" stroke-width=\"2\""), 1u);   // the byte in doubt
    EXPECT_NE(svg.find(">7AED = "), std::string::npos) << svg;
    EXPECT_NE(svg.find(">7AEF = "), std::string::npos) << svg;
    EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
}

}  // namespace
