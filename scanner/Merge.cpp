// SPDX-License-Identifier: MIT
// Readings of one program combined. The checksum is only 16 bits, so the combination stays
// conservative: a byte two readings read cleanly but differently is a misread in one of them
// that nothing shows, or another version of the program, and such readings stay apart
// rather than summed into a guess.
#include "Merge.h"

#include <algorithm>
#include <cstddef>
#include <map>

namespace {

// Clean body bytes two readings must share, agreeing, to be taken for one program when
// their names differ or are in doubt: a few bytes alike say little.
constexpr std::size_t kLeastAgreeing = 16;

ByteTrust TrustAt(const FoundRecord& take, std::size_t i)
{
    return i < take.trust.size() ? take.trust[i] : ByteTrust::Doubtful;
}

BYTE AddressByte(const FoundRecord& record, std::size_t i)
{
    const std::uint16_t word = i < 2 ? record.startaddress : record.endaddress;
    return i % 2 == 0 ? LowByte(word) : HighByte(word);
}

bool SameName(const FoundRecord& a, const FoundRecord& b)
{
    return a.namelength == b.namelength &&
           std::equal(a.name.begin(), a.name.begin() + NameLength(a), b.name.begin());
}

// Body bytes both read clean: how many agree, how many differ and where the first does.
struct CleanComparison {
    std::size_t agree = 0;
    int differ = 0;
    int first = -1;
    std::size_t common = 0;   // bytes both read
};

CleanComparison CompareClean(const FoundRecord& a, const FoundRecord& b)
{
    CleanComparison c;
    c.common = std::min(a.body.size(), b.body.size());
    for (std::size_t i = 0; i < c.common; ++i) {
        if (TrustAt(a, i) != ByteTrust::Clean || TrustAt(b, i) != ByteTrust::Clean)
            continue;
        if (a.body[i] == b.body[i]) {
            ++c.agree;
        } else if (c.differ++ == 0) {
            c.first = static_cast<int>(i);
        }
    }
    return c;
}

// The header's bytes as the combination sees them: a reading whose header was in doubt
// without a byte to show for it (the framing lost it) counts as doubtful throughout.
bool DoubtShown(const FoundRecord& record)
{
    if (!record.headerdoubtful)
        return true;
    if (record.typetrust == ByteTrust::Doubtful || AddressDoubtful(record))
        return true;
    for (int i = 0; i < NameBytesRead(record); ++i)
        if (record.nametrust[static_cast<std::size_t>(i)] == ByteTrust::Doubtful)
            return true;
    return false;
}

// The reading whose name stands for the program: confirmed, then read clean, then the one
// with the fewest doubtful name bytes.
const FoundRecord* BestName(const std::vector<const FoundRecord*>& takes)
{
    const auto rank = [](const FoundRecord& r) {
        int doubtful = 0;
        for (int i = 0; i < NameBytesRead(r); ++i)
            doubtful += r.nametrust[static_cast<std::size_t>(i)] != ByteTrust::Clean ? 1 : 0;
        return (r.nameconfirmed ? 0 : 1000) + (r.headerdoubtful ? 100 : 0) + doubtful;
    };
    const FoundRecord* best = takes.front();
    for (const FoundRecord* take : takes)
        if (rank(*take) < rank(*best))
            best = take;
    return best;
}

// The first doubtful byte of a combined record, in the reading that gave it: the header's
// when the header is in doubt, else the first body byte left doubtful.
void PlaceFirstDoubtful(FoundRecord& combined, const std::vector<const FoundRecord*>& takes)
{
    combined.firstdoubtful = -1;
    combined.doubtfulsource.clear();
    if (combined.headerdoubtful) {
        for (const FoundRecord* take : takes)
            if (take->headerdoubtful && take->firstdoubtful >= 0) {
                combined.firstdoubtful = take->firstdoubtful;
                combined.doubtfulsource = take->source;
                return;
            }
    }
    const int first = FirstDoubtfulByte(combined);
    if (first < 0)
        return;
    const std::size_t i = static_cast<std::size_t>(first);
    for (const FoundRecord* take : takes)   // none read it clean: the first that read it
        if (i < take->bytetime.size()) {
            combined.firstdoubtful = take->bytetime[i];
            combined.doubtfulsource = take->source;
            return;
        }
}

}  // namespace

bool SameRecord(const FoundRecord& a, const FoundRecord& b)
{
    return a.type == b.type && SameName(a, b) && a.startaddress == b.startaddress &&
           a.endaddress == b.endaddress;
}

bool OneProgram(const FoundRecord& a, const FoundRecord& b)
{
    if (a.headerread != HeaderRead::Whole || b.headerread != HeaderRead::Whole)
        return false;   // no addresses to match by
    if (a.typeconfirmed && b.typeconfirmed && a.type != b.type)
        return false;
    const bool samename = SameName(a, b);
    if (a.nameconfirmed && b.nameconfirmed && !samename)
        return false;
    for (std::size_t i = 0; i < kAddressBytes; ++i) {
        const bool adoubt = a.addresstrust[i] == ByteTrust::Doubtful;
        const bool bdoubt = b.addresstrust[i] == ByteTrust::Doubtful;
        if (adoubt && bdoubt)
            return false;   // the size itself unknown
        if (!adoubt && !bdoubt && AddressByte(a, i) != AddressByte(b, i))
            return false;
    }
    const CleanComparison c = CompareClean(a, b);
    if (c.differ > 0)
        return false;
    if (samename && a.type == b.type)
        return true;
    return c.common > 0 && c.agree >= std::min(kLeastAgreeing, c.common);
}

Combination CombineTakes(const std::vector<const FoundRecord*>& takes)
{
    Combination result;
    FoundRecord& combined = result.record;
    combined = *takes.front();
    combined.takes = static_cast<int>(takes.size());
    combined.attempts = 0;
    for (const FoundRecord* take : takes)
        combined.attempts += take->attempts;

    // The header: type and address bytes by the byte rule, the name from its best reading;
    // every other reading is a witness of type and name.
    const FoundRecord* named = BestName(takes);
    combined.name = named->name;
    combined.namelength = named->namelength;
    combined.nametrust = named->nametrust;
    combined.namefirm = named->namefirm;
    {
        std::vector<ByteReading> types;
        for (const FoundRecord* take : takes)
            types.push_back(ByteReading{take->type, take->typetrust});
        const CombinedByte type = CombineByte(types);
        combined.type = type.value;
        combined.typetrust = type.trust;
        combined.typefirm = false;
        for (const FoundRecord* take : takes)
            combined.typefirm = combined.typefirm ||
                                (take->typefirm && take->type == type.value &&
                                 take->typetrust == type.trust);
    }
    BYTE address[kAddressBytes] = {};
    for (std::size_t i = 0; i < kAddressBytes; ++i) {
        std::vector<ByteReading> readings;
        for (const FoundRecord* take : takes)
            readings.push_back(ByteReading{AddressByte(*take, i), take->addresstrust[i]});
        const CombinedByte byte = CombineByte(readings);
        address[i] = byte.value;
        combined.addresstrust[i] = byte.trust;
    }
    combined.startaddress = MakeWord(address[0], address[1]);
    combined.endaddress = MakeWord(address[2], address[3]);
    // In doubt while a doubtful byte is left, or while no reading read the header clean and
    // one of them was in doubt with no byte to show for it.
    const bool cleanheader = std::any_of(takes.begin(), takes.end(),
                                         [](const FoundRecord* t) { return !t->headerdoubtful; });
    const bool unshown = std::any_of(takes.begin(), takes.end(),
                                     [](const FoundRecord* t) { return !DoubtShown(*t); });
    bool doubtful = combined.typetrust == ByteTrust::Doubtful || AddressDoubtful(combined);
    for (int i = 0; i < NameBytesRead(combined); ++i)
        doubtful = doubtful ||
                   combined.nametrust[static_cast<std::size_t>(i)] == ByteTrust::Doubtful;
    combined.headerdoubtful = doubtful || (unshown && !cleanheader);
    std::vector<const FoundRecord*> witnesses;
    for (const FoundRecord* take : takes)
        if (take != named)
            witnesses.push_back(take);
    ConfirmByWitnesses(combined, witnesses);

    // A reading that took its size from other addresses read its body to another length,
    // and its checksum at another place.
    const std::size_t size = DeclaredSize(combined);
    std::vector<const FoundRecord*> sized;
    for (const FoundRecord* take : takes)
        if (DeclaredSize(*take) == size)
            sized.push_back(take);
    std::size_t length = 0;
    for (const FoundRecord* take : takes)
        length = std::max(length, take->body.size());
    length = std::min(length, size);
    combined.body.assign(length, 0);
    combined.trust.assign(length, ByteTrust::Doubtful);

    for (std::size_t i = 0; i < length; ++i) {
        std::vector<ByteReading> readings;
        for (const FoundRecord* take : takes)
            if (i < take->body.size())
                readings.push_back(ByteReading{take->body[i], TrustAt(*take, i)});
        const CombinedByte byte = CombineByte(readings);
        combined.body[i] = byte.value;
        combined.trust[i] = byte.trust;
        if (byte.cleanconflict && result.disagreements++ == 0)
            result.firstdisagreement = static_cast<int>(i);
    }
    if (result.disagreements > 0)
        return result;

    // Each checksum byte by the same rule, from the readings that read it where it lies.
    combined.checksumread = false;
    BYTE checksum[kChecksumBytes] = {};
    for (std::size_t k = 0; k < kChecksumBytes; ++k) {
        std::vector<ByteReading> readings;
        for (const FoundRecord* take : sized)
            if (take->checksumread)
                readings.push_back(ByteReading{k == 0 ? LowByte(take->checksum)
                                                      : HighByte(take->checksum),
                                               take->checksumtrust[k]});
        if (readings.empty())
            break;
        const CombinedByte byte = CombineByte(readings);
        combined.checksumread = true;
        checksum[k] = byte.value;
        combined.checksumtrust[k] = byte.trust;
    }
    combined.checksum = MakeWord(checksum[0], checksum[1]);
    // The structure holds when a reading that read the whole body found it whole.
    combined.structureok = false;
    for (const FoundRecord* take : sized)
        combined.structureok =
            combined.structureok || (take->structureok && take->body.size() == length);
    combined.checksumsettled = -1;
    combined.addresssettled = -1;
    combined.sum = SumOf(combined);
    GuardRepairedBytes(combined);
    combined.cutat = -1;
    for (const FoundRecord* take : sized)
        if (take->body.size() == length && take->outcome == Outcome::Cut)
            combined.cutat = take->cutat;
    combined.outcome = DecideOutcome(combined);
    if (combined.outcome != Outcome::Cut)
        combined.cutat = -1;
    PlaceFirstDoubtful(combined, takes);
    result.combined = true;
    return result;
}

namespace {

std::uint32_t AddressKey(const FoundRecord& record)
{
    return static_cast<std::uint32_t>(record.startaddress) << 16 | record.endaddress;
}

}  // namespace

int ProgramOf(const Side& side, const FoundRecord& reading, int rank, int* other)
{
    std::vector<int> candidates;
    if (AddressDoubtful(reading)) {
        for (std::size_t p = 0; p < side.programs.size(); ++p)
            candidates.push_back(static_cast<int>(p));
    } else {
        const auto [from, to] = side.byaddress.equal_range(AddressKey(reading));
        for (auto at = from; at != to; ++at)
            candidates.push_back(at->second);
        candidates.insert(candidates.end(), side.loose.begin(), side.loose.end());
        std::sort(candidates.begin(), candidates.end());
    }
    int chosen = -1;
    int chosenscore = -1;
    for (const int p : candidates) {
        const Program& program = side.programs[static_cast<std::size_t>(p)];
        bool joins = true;
        bool exact = false;
        bool samerank = false;
        for (std::size_t k = 0; k < program.readings.size(); ++k) {
            const FoundRecord& r = program.readings[k];
            if (!OneProgram(r, reading)) {
                joins = false;
                if (other != nullptr && SameRecord(r, reading))
                    *other = p;
                break;
            }
            exact = exact || SameRecord(r, reading);
            samerank = samerank || (r.source != reading.source && program.ranks[k] == rank);
        }
        if (!joins)
            continue;
        const int score = (exact ? 2 : 0) + (samerank ? 1 : 0);
        if (score >= chosenscore) {
            chosen = p;
            chosenscore = score;
        }
    }
    if (chosen >= 0 && other != nullptr && *other == chosen)
        *other = -1;
    return chosen;
}

int AddReading(Side& side, int index, FoundRecord reading, int rank)
{
    if (index < 0) {
        index = static_cast<int>(side.programs.size());
        if (AddressDoubtful(reading))
            side.loose.push_back(index);
        else
            side.byaddress.emplace(AddressKey(reading), index);
        side.programs.emplace_back();
    }
    Program& program = side.programs[static_cast<std::size_t>(index)];
    program.readings.push_back(std::move(reading));
    program.ranks.push_back(rank);
    return index;
}

OtherReading OtherOf(const FoundRecord& reading, const FoundRecord& best)
{
    OtherReading other;
    other.source = reading.source;
    other.position = reading.position;
    other.outcome = reading.outcome;
    other.identical = SameRecord(reading, best) && reading.body == best.body;
    return other;
}

Entry EntryOf(const Program& program)
{
    if (program.settled)
        return program.entry;
    Entry entry;
    const FoundRecord* best = nullptr;
    for (const FoundRecord& reading : program.readings)
        if (Trusted(reading.outcome) && (best == nullptr || reading.outcome < best->outcome))
            best = &reading;
    std::vector<const FoundRecord*> takes;
    for (const FoundRecord& reading : program.readings)
        takes.push_back(&reading);
    if (best == nullptr && takes.size() > 1) {
        Combination combination = CombineTakes(takes);
        if (combination.combined) {
            entry.record = std::move(combination.record);
            for (const FoundRecord& reading : program.readings) {
                entry.sources.push_back(reading.source);
                entry.positions.push_back(reading.position);
            }
            return entry;
        }
        entry.disagreements = combination.disagreements;
        entry.firstdisagreement = combination.firstdisagreement;
    }
    if (best == nullptr)
        best = takes.front();
    entry.record = *best;
    entry.sources = {best->source};
    entry.positions = {best->position};
    for (const FoundRecord& reading : program.readings)
        if (&reading != best)
            entry.others.push_back(OtherOf(reading, *best));
    // Another version read in full is no failed combination.
    if (entry.disagreements == 0 && !Trusted(entry.record.outcome)) {
        entry.disagreements = program.disagreements;
        entry.firstdisagreement = program.firstdisagreement;
    }
    return entry;
}

void NoteDisagreement(Side& side, int a, int b)
{
    Program& first = side.programs[static_cast<std::size_t>(a)];
    Program& second = side.programs[static_cast<std::size_t>(b)];
    const CleanComparison c = CompareClean(first.readings.front(), second.readings.back());
    for (Program* program : {&first, &second})
        if (program->disagreements == 0) {
            program->disagreements = c.differ;
            program->firstdisagreement = c.first;
        }
}

std::vector<Entry> MergeCaptures(const std::vector<FoundRecord>& records)
{
    Side side;
    std::map<std::string, int> ranks;
    for (const FoundRecord& record : records) {
        const int rank = ranks[record.source]++;
        int other = -1;
        const int index = AddReading(side, ProgramOf(side, record, rank, &other), record, rank);
        if (other >= 0)
            NoteDisagreement(side, other, index);
    }
    std::vector<Entry> entries;
    for (const Program& program : side.programs)
        entries.push_back(EntryOf(program));
    return entries;
}
