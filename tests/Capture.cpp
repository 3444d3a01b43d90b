// SPDX-License-Identifier: MIT
// The capture simulator of Capture.h.
#include "Capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

// Plays the 22050 Hz signal at the capture's rate and speed (cubic interpolation) through
// a deck (flutter, band limit, AC coupling), then level, hum, hiss, DC and polarity, and
// writes it with libsndfile.
void WriteCapture(const std::string& path, const std::vector<float>& signal, const Capture& c)
{
    constexpr double kTwoPi = 2 * 3.14159265358979;
    const double step = 22050.0 / c.rate * (1 + c.speed);
    const double gain = std::pow(10.0, c.gaindb / 20);
    const double sigma = c.snrdb > 0 ? 0.6 * gain / std::pow(10.0, c.snrdb / 20) : 0;
    const double hum = c.humdb < 0 ? gain * std::pow(10.0, c.humdb / 20) : 0;
    const double high = c.highpasshz > 0 ? std::exp(-kTwoPi * c.highpasshz / c.rate) : 0;
    const double low = c.lowpasshz > 0 ? 1 - std::exp(-kTwoPi * c.lowpasshz / c.rate) : 1;
    std::vector<double> highstate(static_cast<std::size_t>(c.highpasspoles), 0.0);
    std::vector<double> previous(highstate.size(), 0.0);
    double lowone = 0, lowtwo = 0;
    Noise noise;
    std::vector<float> frames;
    double p = 1;
    for (std::size_t n = 0;; ++n) {
        const double t = static_cast<double>(n) / c.rate;
        p += step * (1 + c.flutter * std::sin(kTwoPi * 9 * t));
        if (p + 2 >= static_cast<double>(signal.size()))
            break;   // the interpolation reads two samples ahead
        const std::size_t i = static_cast<std::size_t>(p);
        const double f = p - static_cast<double>(i);
        const double xm = signal[i - 1], x0 = signal[i], x1 = signal[i + 1], x2 = signal[i + 2];
        double x = x0 + 0.5 * f * (x1 - xm + f * (2 * xm - 5 * x0 + 4 * x1 - x2 +
                                                  f * (3 * (x0 - x1) + x2 - xm)));
        if (c.lowpasshz > 0) {
            lowone += low * (x - lowone);
            lowtwo += low * (lowone - lowtwo);
            x = lowtwo;
        }
        if (c.highpasshz > 0) {
            for (std::size_t k = 0; k < highstate.size(); ++k) {
                highstate[k] = high * (highstate[k] + x - previous[k]);
                previous[k] = x;
                x = highstate[k];
            }
        }
        x = x * gain + hum * std::sin(kTwoPi * 50 * t) + sigma * noise.Gauss() + c.dc;
        if (c.invert)
            x = -x;
        double left = x;
        if (c.noisyleft > 0 && t >= c.noisyleft && t < c.noisyleft + 0.02)
            left += 0.8 * noise.Gauss();
        if (t < c.quietleft)
            left = 0;
        frames.push_back(static_cast<float>(std::fmax(-1.0, std::fmin(1.0, left))));
        if (c.channels == 2)
            frames.push_back(static_cast<float>(c.antiphase ? -x : x));
    }
    SF_INFO info{};
    info.samplerate = c.rate;
    info.channels = c.channels;
    info.format = c.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const sf_count_t count = static_cast<sf_count_t>(frames.size()) / c.channels;
    EXPECT_EQ(sf_writef_float(file, frames.data(), count), count);
    sf_close(file);
}


std::vector<float> AsSignal(const std::vector<BYTE>& samples)
{
    std::vector<float> x;
    for (const BYTE s : samples)
        x.push_back((static_cast<float>(s) - 128.0f) / 128.0f);
    return x;
}

std::vector<BYTE> CaptureBytes(const std::vector<BYTE>& samples, const Capture& c)
{
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base != nullptr ? base : "/tmp") + "/vzcapture.XXXXXX";
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);
    WriteCapture(path, AsSignal(samples), c);
    std::ifstream file(path, std::ios::binary);
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}
