// SPDX-License-Identifier: MIT
// A record as SCANCASS found it on a recording: the plain values that the signal stages
// hand to the merge, output and report stages, and the facts every stage derives from them
// (size, name length, trust, outcome) by one rule each. Nothing here knows of audio formats.
#pragma once

#include "Cassette.h"
#include "Channel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How far a record can be trusted. The checksum covers addresses and body; type and name,
// outside it, count only when readings confirm them.
enum class Outcome {
    Verified,      // checksum matches, no bit reconstructed, type and name confirmed
    Repaired,      // checksum matches, some bits reconstructed by the bit clock
    Unconfirmed,   // checksum matches, but the type or the name is not confirmed
    Mismatch,      // checksum read but does not match, or bytes it cannot confirm
    Cut,           // the recording ends inside the record
};

// The program types a snapshot usually holds: BASIC and machine code. Any other type read
// is kept, but only two readings that agree confirm it.
constexpr BYTE kBasicType = 0xF0;
constexpr BYTE kMachineCodeType = 0xF1;

// What the reader knows of one tape byte.
enum class ByteTrust : BYTE {
    Clean,      // all eight bits read from well-formed cycles
    Repaired,   // one or more bits reconstructed by the bit clock
    Doubtful,   // a bit that could not be read or reconstructed
};

// How much of the header was read before the recording ended: the fields after it are
// not known, whatever the record's fields hold.
enum class HeaderRead : BYTE { Nothing, Type, Name, Whole };

// A clean bit under the checksum whose flip would make another value of a settled byte's
// doubtful bits match: its byte (a body index, the body's size and up for the checksum's)
// and the move its flip makes in the comparison of sum and checksum.
struct Confusable {
    std::uint32_t at = 0;
    std::uint16_t move = 0;
};

struct FoundRecord {
    std::string source;                  // the file it was read from
    double position = 0;                 // seconds from the start of the file to the leader
    double framed = 0;                   // seconds, where the bytes after the leader begin
    BYTE type = 0;
    std::array<BYTE, kNameBytes> name{}; // as on tape: characters, then 0s (or 17 characters)
    int namelength = 0;                  // characters before the 0, at most 17
    std::uint16_t startaddress = 0;
    std::uint16_t endaddress = 0;
    std::vector<BYTE> body;              // bytes read: fewer than end - start when cut
    std::vector<ByteTrust> trust;        // one entry for each byte of `body`
    std::vector<double> bytetime;        // seconds, where each byte of `body` began (fewer
                                         // when combined from takes: the first take's)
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
    std::string doubtfulsource;          // the file of `firstdoubtful` when combined from
                                         // several; empty for `source`
    double cutat = -1;                   // seconds, where the recording ended; -1 if whole
    int takes = 1;                       // recordings combined into this one (several captures)
    // The header bytes' trust, one by one (headerdoubtful sums them up), and the checksum's.
    ByteTrust typetrust = ByteTrust::Clean;
    std::array<ByteTrust, kNameBytes> nametrust{};   // the first namelength + 1 are read
    std::array<ByteTrust, kAddressBytes> addresstrust{};
    std::array<ByteTrust, kChecksumBytes> checksumtrust{};
    bool structureok = true;             // framed, and the signal ends where the size says
    int combined = 0;                    // bytes taken from other attempts on this file
    int checksumsettled = -1;            // the byte settled as the one value the checksum
                                         // accepts: body index, the body's size and up for
                                         // the checksum's bytes; -1 for none
    BYTE settledfrom = 0;                // that byte as read
    std::vector<Confusable> confusable;  // the clean bits it cannot tell from the settle's
                                         // that a witness reading clean outweighs
    int addresssettled = -1;             // the address byte settled as the one value whose
                                         // size puts a matching checksum where the record
                                         // ends; -1 for none
    HeaderRead headerread = HeaderRead::Whole;
    // Type and name: firm when every bit read clean, fitting its template with margin and
    // no stray edge; confirmed when firm readings make them so and no reading disagrees.
    bool typefirm = true;
    bool namefirm = true;
    double loosest = 0;                  // the largest fit of an edge reading's type and name
                                         // character bits (a fraction of their tolerance)
    bool typeconfirmed = true;
    bool nameconfirmed = true;
};

// A leader that led to no record: where it began, and what came of it.
struct LostLeader {
    std::string source;          // the file it was read from
    double position = 0;         // seconds from the start of the file to the leader
    double lostat = 0;           // where the signal after it could no longer be read
    bool cut = false;            // the recording ends there
};

// The body's size by the addresses; a cut record holds fewer bytes.
std::size_t DeclaredSize(const FoundRecord& record);
// The name's characters, 0 to 17, whatever `namelength` holds.
int NameLength(const FoundRecord& record);
// The name's bytes as read: its characters and, when shorter than 17, the 0 that ends it.
int NameBytesRead(const FoundRecord& record);
// The sum the checksum is compared with: addresses and body bytes.
std::uint16_t SumOf(const FoundRecord& record);

bool AddressDoubtful(const FoundRecord& record);
// The type, or every name byte read (terminator included), read from clean cycles; both.
bool TypeReadClean(const FoundRecord& record);
bool NameReadClean(const FoundRecord& record);
bool HeaderClean(const FoundRecord& record);
// The first body byte in doubt: doubtful, or rebuilt by the bit clock when no matching
// checksum confirms it; -1 for none.
int FirstDoubtfulByte(const FoundRecord& record);
// Some address, body or checksum byte has this trust.
bool AnyByteWith(const FoundRecord& record, ByteTrust trust);

// The outcome, by one rule for every reading, single or combined: the end of the recording
// inside the record (unless the size itself is in doubt) cuts it; the checksum, the
// structure and every byte's trust decide the rest.
Outcome DecideOutcome(const FoundRecord& record);
bool Trusted(Outcome outcome);

// Why a record read whole is not trusted, in words for a report; nullptr when it is
// trusted or cut. A record can fail with its sum matching: the header is outside the
// checksum, and bits the checksum cannot confirm stay doubtful.
const char* DistrustReason(const FoundRecord& record);
// "type unconfirmed", "name unconfirmed", "type and name unconfirmed"; nullptr for neither.
const char* UnconfirmedFields(const FoundRecord& record);

// One byte as one reading gave it.
struct ByteReading {
    BYTE value = 0;
    ByteTrust trust = ByteTrust::Doubtful;
};

struct CombinedByte {
    BYTE value = 0;
    ByteTrust trust = ByteTrust::Doubtful;
    bool cleanconflict = false;   // two clean readings differ: a misread nothing shows
};

// The one rule for combining readings of a byte (retries of one file, takes, copies): the
// best trust read wins; readings of that trust that differ leave the byte doubtful.
CombinedByte CombineByte(const std::vector<ByteReading>& readings);

// The moves of reconstructed bits in the sum (each bit's weight, signed by the way it would
// be wrong): true when some of them could be wrong together and cancel, so that the
// checksum cannot vouch for them.
bool MovesCancel(const std::vector<std::uint16_t>& moves);
// The same question for a combined record, whose repaired bytes came from several readings
// and whose reconstructed bits are no longer known: every bit of a repaired byte counts.
bool RepairedBytesCancel(const FoundRecord& record);
// Makes every repaired byte of a combined record doubtful when RepairedBytesCancel.
void GuardRepairedBytes(FoundRecord& record);

// What one reading alone confirms: a firm name, a firm type of the usual kinds.
void ConfirmByItself(FoundRecord& record);
// Confirms `record`'s type and name by the other readings of it (the channels, the
// polarities, retries, takes, copies): a reading that read either clean and differently
// leaves it unconfirmed; an unusual type needs two firm readings that agree, a name one.
void ConfirmByWitnesses(FoundRecord& record, const std::vector<const FoundRecord*>& witnesses);
