// SPDX-License-Identifier: MIT
// A record as SCANCASS found it on a recording: the plain values that the signal stages
// hand to the merge, output and report stages. Nothing here knows of audio formats.
#pragma once

#include "Cassette.h"
#include "Channel.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// How far a record can be trusted; only the checksum and the record's structure decide.
enum class Outcome {
    Verified,   // checksum matches, no bit reconstructed
    Repaired,   // checksum matches, some bits reconstructed by the bit clock
    Mismatch,   // checksum read but does not match, or a doubtful bit in type or name
    Cut,        // the recording ends inside the record
};

// What the reader knows of one tape byte.
enum class ByteTrust : BYTE {
    Clean,      // all eight bits read from well-formed cycles
    Repaired,   // one or more bits reconstructed by the bit clock
    Doubtful,   // a bit that could not be read or reconstructed
};

struct FoundRecord {
    std::string source;                  // the file it was read from
    double position = 0;                 // seconds from the start of the file to the leader
    BYTE type = 0;
    std::array<BYTE, kNameBytes> name{}; // as on tape: characters, then 0s (or 17 characters)
    int namelength = 0;                  // characters before the 0, at most 17
    std::uint16_t startaddress = 0;
    std::uint16_t endaddress = 0;
    std::vector<BYTE> body;              // bytes read: fewer than end - start when cut
    std::vector<ByteTrust> trust;        // one entry for each byte of `body`
    bool headerdoubtful = false;         // a doubtful bit in type, name or addresses
    std::uint16_t sum = 0;               // sum of the address and body bytes read
    std::uint16_t checksum = 0;          // as recorded, when read
    bool checksumread = false;
    double speed = 0;                    // measured against nominal: +0.018 is 1.8 % fast
    bool inverted = false;
    Channel channel = Channel::Mono;
    int attempts = 1;                    // settings tried until this reading
    Outcome outcome = Outcome::Cut;
    double firstdoubtful = -1;           // seconds, the first doubtful byte; -1 for none
    double cutat = -1;                   // seconds, where the recording ended; -1 if whole
    int takes = 1;                       // recordings combined into this one (several captures)
    // The header bytes' trust, one by one (headerdoubtful sums them up), and the checksum's.
    ByteTrust typetrust = ByteTrust::Clean;
    std::array<ByteTrust, kNameBytes> nametrust{};   // the first namelength + 1 are read
    std::array<ByteTrust, kAddressBytes> addresstrust{};
    std::array<ByteTrust, kChecksumBytes> checksumtrust{};
    bool structureok = true;             // framed, and the signal ends where the size says
    int combined = 0;                    // bytes taken from other attempts on this file
};
