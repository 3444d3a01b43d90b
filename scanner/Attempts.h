// SPDX-License-Identifier: MIT
// The readings of one record that the retries made, combined into one when no single
// reading has a good checksum: each setting tends to lose other bytes.
#pragma once

#include "Record.h"

#include <vector>

// The reading has clean addresses, the whole body, the checksum and a sound structure.
bool ReadWhole(const FoundRecord& record);

// Confirms the type and name of `record`, the reading `reading` of `readings`, by the others
// that read the same record. A reading whose addresses read the same but not whole
// witnesses only the fields it read firm: in hiss such a reading often reads a field clean
// and wrong. A whole one that contradicts the byte the checksum settled leaves it doubtful.
void ConfirmByReadings(FoundRecord& record, const std::vector<FoundRecord>& readings,
                       std::size_t reading);

// The record's addresses, body and checksum are trusted, with no byte the checksum settled:
// only its type or name waits for a witness, and a retry reads only as far as the header.
bool OnlyHeaderInQuestion(const FoundRecord& record);

// A reading of the region of `record` (OnlyHeaderInQuestion) stopped once `header`, its
// type, name, gap and addresses, was read: true when it witnesses the header exactly as
// the reading read on would, and nothing that reading could read after it would change
// the retry, so it may stop there.
bool HeaderAnswers(const FoundRecord& record, const FoundRecord& header);

// Puts the byte the checksum settled back as read, doubtful: another reading contradicts it.
void Unsettle(FoundRecord& record);

// Some reading of the record's name or type reads it otherwise, in any trust: the retry goes
// on for a reading that settles which, since one firm reading confirms a name alone.
bool HeaderReadOtherwise(const FoundRecord& record, const std::vector<FoundRecord>& readings);

// Combines `readings` (the first is the reference) into `combined`, which is then Repaired
// (or Unconfirmed, when the readings do not confirm its type or name), with `combined`
// counting the bytes taken from other readings. False when the readings do not make a
// record whose checksum matches with no doubtful byte left.
bool CombineAttempts(const std::vector<FoundRecord>& readings, FoundRecord& combined);
