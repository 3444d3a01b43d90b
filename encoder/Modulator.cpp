// The signal writers of ENCASS.
#include "Modulator.h"

#include "Waveforms.h"

void wrBIT_0(ByteWriter& wfile) { WriteBytes(wfile, BIT_0); }

void wrBIT_1(ByteWriter& wfile) { WriteBytes(wfile, BIT_1); }

void wrVZbyte(ByteWriter& wfile, BYTE vzbyte)
{
    for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
        if (vzbyte & mask)
            wrBIT_1(wfile);
        else
            wrBIT_0(wfile);
    }
}

void wrSilence(ByteWriter& wfile)
{
    WriteRepeated(wfile, kSilence, kSilenceSamples);
}

void wrGap(ByteWriter& wfile) { WriteBytes(wfile, NULL_BIT); }
