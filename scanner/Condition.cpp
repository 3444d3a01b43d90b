// SPDX-License-Identifier: MIT
// One-pole DC tracker, a second-order Butterworth low-pass and the mean magnitude: a handful
// of multiplications per sample, since every sample of a long side passes here. Each of the
// three recurrences is written so that only one multiplication and one addition lie
// between a sample's state and the next one's: the rest is computed beside the chain.
#include "Condition.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEnvelopeSeconds = 0.003;       // rising over a few cycles: a spike moves it little
constexpr double kEnvelopeFallSeconds = 0.001;   // falling into a dropout within a bit
static_assert(kEnvelopeFallSeconds < kEnvelopeSeconds, "the envelope rises slower than it falls");
constexpr double kWindowSeconds = 0.02;
constexpr float kSignalOverFloor = 4.0f;     // 12 dB
// The noise floor is the quietest window's level, whatever the file's depth; a mean magnitude
// below this (under a 24-bit step) is digital silence, against which any sound stands out.
constexpr float kFloorOfSilence = 1e-8f;
// Of the sample rate: a corner this close to the Nyquist frequency cuts nothing that the
// signal holds, and the filter's coefficients lose their precision there.
constexpr double kHighestLowpassOfRate = 0.45;

} // namespace

void StartConditioner(Conditioner& state, double rate, const ConditionSettings& settings)
{
    state = Conditioner{};
    state.dccoef = static_cast<float>(1.0 - std::exp(-2.0 * kPi * settings.dchz / rate));
    state.dckeep = 1.0f - state.dccoef;
    state.lowpass = settings.lowpasshz > 0 && settings.lowpasshz < kHighestLowpassOfRate * rate;
    if (state.lowpass) {
        const double w = 2.0 * kPi * settings.lowpasshz / rate;
        const double alpha = std::sin(w) / (2.0 * std::sqrt(0.5));
        const double a0 = 1.0 + alpha;
        const double cosw = std::cos(w);
        state.b0 = static_cast<float>((1.0 - cosw) / 2.0 / a0);
        state.b1 = static_cast<float>((1.0 - cosw) / a0);
        state.b2 = state.b0;
        state.a1 = static_cast<float>(-2.0 * cosw / a0);
        state.a2 = static_cast<float>((1.0 - alpha) / a0);
    }
    state.envrise = static_cast<float>(1.0 - std::exp(-1.0 / (kEnvelopeSeconds * rate)));
    state.envfall = static_cast<float>(1.0 - std::exp(-1.0 / (kEnvelopeFallSeconds * rate)));
    state.envkeeprise = 1.0f - state.envrise;
    state.envkeepfall = 1.0f - state.envfall;
    state.window = static_cast<std::size_t>(kWindowSeconds * rate) + 1;
}

void ConditionBlock(Conditioner& state, const float* in, float* out, float* amplitude,
                    std::size_t n)
{
    // Everything in locals: the stores to `out` and `amplitude` could otherwise alias the
    // state and force it to be reloaded at every sample.
    float dc = state.dc;
    float y1 = state.y1, y2 = state.y2, v1 = state.v1, v2 = state.v2;
    float envelope = state.envelope;
    const float dccoef = state.dccoef;
    const float dckeep = state.dckeep;
    const float envrise = state.envrise, envkeeprise = state.envkeeprise;
    const float envfall = state.envfall, envkeepfall = state.envkeepfall;
    const bool lowpass = state.lowpass;
    const float b0 = state.b0, b1 = state.b1, b2 = state.b2, a1 = state.a1, a2 = state.a2;
    std::size_t i = 0;
    while (i < n) {
        // Up to the end of the current level window.
        const std::size_t begin = i;
        const std::size_t stop = std::min(n, i + (state.window - state.inwindow));
        float windowsum = 0;
        for (; i < stop; ++i) {
            float x = in[i];
            if (!(x > -8.0f && x < 8.0f))   // NaN or absurd values in a float file
                x = 0;
            dc = dckeep * dc + dccoef * x;
            float y = x - dc;
            if (lowpass) {
                // Direct form I: the input terms and the older output's lie off the chain.
                const float v = (b0 * y + b1 * y1 + b2 * y2 - a2 * v2) - a1 * v1;
                y2 = y1;
                y1 = y;
                v2 = v1;
                v1 = v;
                y = v;
            }
            out[i] = y;
            const float magnitude = std::fabs(y);
            // Both ways computed, the nearer to the old value taken: above it the slower
            // rise is the lower, below it the faster fall. No branch, which would go either
            // way as the signal does.
            const float rising = envkeeprise * envelope + envrise * magnitude;
            const float falling = envkeepfall * envelope + envfall * magnitude;
            envelope = std::min(rising, falling);
            amplitude[i] = envelope;
            windowsum += magnitude;
        }
        state.windowsum += windowsum;
        state.inwindow += i - begin;
        if (state.inwindow == state.window) {
            const float level = state.windowsum / static_cast<float>(state.window);
            if (state.quietest < 0 || level < state.quietest)
                state.quietest = level;
            if (level > state.loudest)
                state.loudest = level;
            if (level > kFloorOfSilence && (state.noisefloor < 0 || level < state.noisefloor))
                state.noisefloor = level;
            state.windowsum = 0;
            state.inwindow = 0;
        }
    }
    // Denormals in a long silence would slow every sample down.
    constexpr float kTiny = 1e-25f;
    auto flush = [](float v) { return std::fabs(v) < kTiny ? 0.0f : v; };
    state.dc = flush(dc);
    state.y1 = flush(y1);
    state.y2 = flush(y2);
    state.v1 = flush(v1);
    state.v2 = flush(v2);
    state.envelope = envelope < kTiny ? 0 : envelope;
}

bool SignalAboveFloor(const Conditioner& state)
{
    if (state.quietest < 0)
        return false;
    const float floor = state.quietest > kFloorOfSilence ? state.quietest : kFloorOfSilence;
    return state.loudest > kSignalOverFloor * floor;
}

float NoiseFloor(const Conditioner& state)
{
    return state.noisefloor;
}
