// SPDX-License-Identifier: MIT
// Writing the record's signal: each routine puts its samples, in order, on the stream it is
// given. The waveforms themselves are in Waveforms.h.
#pragma once

#include "Cassette.h"
#include "Stream.h"

void wrBIT_0(ByteWriter& wfile);
void wrBIT_1(ByteWriter& wfile);
// Eight bit waveforms, most significant bit first, written as two four-bit ones.
void wrVZbyte(ByteWriter& wfile, BYTE vzbyte);
// One second of the silence value.
void wrSilence(ByteWriter& wfile);
// The NULL_BIT waveform that follows the name.
void wrGap(ByteWriter& wfile);
