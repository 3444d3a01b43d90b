// SPDX-License-Identifier: MIT
// libsndfile behind the four calls the scanner needs; every failure becomes a plain line.
#include "Audio.h"

#include "Spool.h"
#include "Unreadable.h"

#include <sndfile.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t kEnergyStride = 4;   // frames; the measure needs no more
constexpr float kShortScale = 1.0f / 32768.0f;   // full scale of a 16-bit sample, exact
constexpr std::size_t kMostNativeChannels = 2;

// libsndfile's reason as a plain clause: no "System error : " before it, no full stop.
std::string Reason(SNDFILE* file)
{
    std::string reason = sf_strerror(file);
    const std::string system = "System error : ";
    if (reason.rfind(system, 0) == 0)
        reason.erase(0, system.size());
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    return reason;
}

// Summed in double: for samples that came from 16 bits every product and sum is exact, so
// the energies are those the 16-bit path below measures, to the bit, in whatever order.
void MeasureEnergy(AudioInput& audio, const float* in, const float* out, std::size_t frames)
{
    double mix = 0;
    double each = 0;
    double first = 0;
    for (std::size_t i = 0; i < frames; i += kEnergyStride) {
        const double a = in[2 * i];
        const double b = in[2 * i + 1];
        const double m = out[i];
        mix += m * m;
        each += 0.5 * (a * a + b * b);
        first += a * a;
    }
    audio.mixenergy += mix;
    audio.channelenergy += each;
    audio.leftenergy += first;
}

// The energies of 16-bit frames in integers of their squares: (a + b)^2, a^2 + b^2 and a^2
// of every sampled frame, each below 2^33 and a block's sums below 2^45, all exact.
struct ShortEnergy {
    std::int64_t mix = 0;
    std::int64_t each = 0;
    std::int64_t first = 0;
};

void AddShortEnergy(AudioInput& audio, const ShortEnergy& sums)
{
    constexpr double kSquare = static_cast<double>(kShortScale) * kShortScale;
    audio.mixenergy += 0.25 * kSquare * static_cast<double>(sums.mix);
    audio.channelenergy += 0.5 * kSquare * static_cast<double>(sums.each);
    audio.leftenergy += kSquare * static_cast<double>(sums.first);
}

// Frames from `i` on, one in kEnergyStride.
void SumShortEnergy(const std::int16_t* in, std::size_t i, std::size_t frames, ShortEnergy& sums)
{
    for (; i < frames; i += kEnergyStride) {
        const std::int64_t a = in[2 * i];
        const std::int64_t b = in[2 * i + 1];
        sums.mix += (a + b) * (a + b);
        sums.each += a * a + b * b;
        sums.first += a * a;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool HasWideVectors()
{
    return __builtin_cpu_supports("avx2");
}

// Eight frames at a time on 256-bit vectors where the processor has them, each sample widened,
// summed and scaled exactly as the loops below do: the same floats. Returns the frames done.
__attribute__((target("avx2"))) std::size_t WideShorts(const std::int16_t* in, int channels,
                                                      Channel channel, float* out,
                                                      std::size_t frames)
{
    constexpr std::size_t kFrames = 8;
    const __m256 scale = _mm256_set1_ps(kShortScale);
    const __m256 half = _mm256_set1_ps(0.5f * kShortScale);
    const __m256i ones = _mm256_set1_epi16(1);
    constexpr int kHigh = 16;   // bits: a frame's right sample above its left one
    std::size_t i = 0;
    for (; i + kFrames <= frames; i += kFrames) {
        __m256 x;
        if (channels == 1) {
            const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            x = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(samples)), scale);
        } else {
            const __m256i pairs =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
            if (channel == Channel::Left)
                x = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(
                                      _mm256_slli_epi32(pairs, kHigh), kHigh)),
                                  scale);
            else if (channel == Channel::Right)
                x = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(pairs, kHigh)), scale);
            else
                x = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(pairs, ones)), half);
        }
        _mm256_storeu_ps(out + i, x);
    }
    return i;
}

// Sixteen frames at a time, of which the first of each four: its 32-bit lane (left sample
// low, right high) is lane 0 or 4 of a vector of eight frames, where the squares are taken
// in 32 bits (a^2 + b^2 as unsigned: at most 2^31) and (a + b)^2 in 64. Returns the frames
// done.
__attribute__((target("avx2"))) std::size_t WideShortEnergy(const std::int16_t* in,
                                                            std::size_t frames,
                                                            ShortEnergy& sums)
{
    constexpr std::size_t kFrames = 16;
    static_assert(kFrames % (2 * kEnergyStride) == 0, "lanes 0 and 4 are the sampled frames");
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i left = _mm256_set1_epi32(0xFFFF);
    const __m256i sampled = _mm256_setr_epi32(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m256i sampledwide = _mm256_setr_epi64x(-1, 0, -1, 0);
    __m256i mix = _mm256_setzero_si256();
    __m256i each = _mm256_setzero_si256();
    __m256i first = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + kFrames <= frames; i += kFrames) {
        for (std::size_t half = 0; half < kFrames; half += kFrames / 2) {
            const __m256i v =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * (i + half)));
            const __m256i sum = _mm256_madd_epi16(v, ones);
            mix = _mm256_add_epi64(mix,
                                   _mm256_and_si256(_mm256_mul_epi32(sum, sum), sampledwide));
            each = _mm256_add_epi64(each, _mm256_and_si256(_mm256_madd_epi16(v, v), sampled));
            first = _mm256_add_epi64(
                first, _mm256_and_si256(_mm256_madd_epi16(v, _mm256_and_si256(v, left)), sampled));
        }
    }
    // The sampled lanes' bits 32 and up stayed zero, and the products of (a + b)^2 sit in
    // 64 bits of their own: each sum is four 64-bit lanes.
    alignas(32) std::int64_t lanes[3][4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), mix);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), each);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), first);
    for (std::size_t k = 0; k < 4; ++k) {
        sums.mix += lanes[0][k];
        sums.each += lanes[1][k];
        sums.first += lanes[2][k];
    }
    return i;
}
#else
bool HasWideVectors()
{
    return false;
}

std::size_t WideShorts(const std::int16_t*, int, Channel, float*, std::size_t)
{
    return 0;
}

std::size_t WideShortEnergy(const std::int16_t*, std::size_t, ShortEnergy&)
{
    return 0;
}
#endif

void MixShorts(AudioInput& audio, Channel channel, float* out, std::size_t frames)
{
    const std::int16_t* in = audio.shorts.data();
    const std::size_t wide =
        HasWideVectors() ? WideShorts(in, audio.channels, channel, out, frames) : 0;
    if (audio.channels == 1) {
        for (std::size_t i = wide; i < frames; ++i)
            out[i] = static_cast<float>(in[i]) * kShortScale;
    } else if (channel == Channel::Left || channel == Channel::Right) {
        const std::size_t pick = channel == Channel::Left ? 0 : 1;
        for (std::size_t i = wide; i < frames; ++i)
            out[i] = static_cast<float>(in[2 * i + pick]) * kShortScale;
    } else {
        std::size_t i = wide;
#if defined(__SSE2__) || defined(_M_X64)
        // Four frames at a time: each pair of samples summed into 32 bits by one instruction.
        const __m128i ones = _mm_set1_epi16(1);
        const __m128 half = _mm_set1_ps(0.5f * kShortScale);
        for (; i + 4 <= frames; i += 4) {
            const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
            _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(pairs, ones)), half));
        }
#endif
        for (; i < frames; ++i)
            out[i] = static_cast<float>(in[2 * i] + in[2 * i + 1]) * (0.5f * kShortScale);
        ShortEnergy sums;
        const std::size_t done = HasWideVectors() ? WideShortEnergy(in, frames, sums) : 0;
        SumShortEnergy(in, done, frames, sums);
        AddShortEnergy(audio, sums);
    }
}

void MixFloats(AudioInput& audio, Channel channel, float* out, std::size_t frames)
{
    const std::size_t channels = static_cast<std::size_t>(audio.channels);
    const float* in = audio.interleaved.data();
    if (channels == 1) {
        std::copy(in, in + frames, out);
    } else if (channel == Channel::Left || channel == Channel::Right) {
        const std::size_t pick = channel == Channel::Left ? 0 : 1;
        for (std::size_t i = 0; i < frames; ++i)
            out[i] = in[i * channels + pick];
    } else if (channels == 2) {
        for (std::size_t i = 0; i < frames; ++i)
            out[i] = 0.5f * (in[2 * i] + in[2 * i + 1]);
        MeasureEnergy(audio, in, out, frames);
    } else {
        const float scale = 1.0f / static_cast<float>(channels);
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c)
                sum += in[i * channels + c];
            out[i] = sum * scale;
        }
    }
}

} // namespace

namespace {

// The file behind `path`, opened for reading; -1 with `error` set when it cannot be.
int OpenInput(const std::string& path, bool& seekable, long long& size, std::string& error)
{
    const int fd = path == "-" ? ::fcntl(0, F_DUPFD_CLOEXEC, 0)
                               : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot read it: ") + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = std::string("cannot read it: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "a folder, not a capture file";
        ::close(fd);
        return -1;
    }
    seekable = (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) && ::lseek(fd, 0, SEEK_CUR) == 0;
    size = S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : -1;
    return fd;
}

// A failed open leaves its reason in libsndfile's one global error, which an open on another
// thread may overwrite: opens and the reading of that error take turns.
std::mutex& OpenLock()
{
    static std::mutex lock;
    return lock;
}

void NoteOpenFailure(int& failure, std::string& reason)
{
    failure = sf_error(nullptr);
    reason = Reason(nullptr);
}

}  // namespace

bool OpenAudio(AudioInput& audio, const std::string& path)
{
    bool seekable = false;
    unsigned char bytes[kHeadBytes];
    FileHead head{bytes, 0, -1};
    const int fd = OpenInput(path, seekable, head.size, audio.error);
    if (fd < 0)
        return false;
    SF_INFO info{};
    SNDFILE* file = nullptr;
    int failure = SF_ERR_NO_ERROR;
    std::string reason;
    if (seekable) {
        const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
        head.count = got > 0 ? static_cast<std::size_t>(got) : 0;
        std::lock_guard<std::mutex> lock(OpenLock());
        file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
        if (file == nullptr)
            NoteOpenFailure(failure, reason);
    } else {
        audio.spool = StartSpool(fd, audio.error);
        if (audio.spool == nullptr)
            return false;
        {
            std::lock_guard<std::mutex> lock(OpenLock());
            file = OpenSpooled(*audio.spool, info);
            if (file == nullptr)
                NoteOpenFailure(failure, reason);
        }
        head.count = PeekSpool(*audio.spool, bytes, sizeof bytes);
        head.size = SpoolLength(*audio.spool);
        head.pipe = true;
    }
    if (file == nullptr) {
        audio.error = RefusedFile(path, head, failure, reason);
        CloseAudio(audio);
        return false;
    }
    audio.file = file;
    if (info.channels < 1) {
        CloseAudio(audio);
        audio.error = "not an audio file: it has no channel";
        return false;
    }
    if (info.frames == 0) {
        CloseAudio(audio);
        audio.error = NoSamples(path, head);
        return false;
    }
    if (info.samplerate < kLowestRate) {
        CloseAudio(audio);
        audio.error = "sample rate " + std::to_string(info.samplerate) +
                      " Hz is below the lowest the scanner reads, " +
                      std::to_string(kLowestRate) + " Hz";
        return false;
    }
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.frames = audio.spool == nullptr ? info.frames : 0;
    audio.at = 0;
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    audio.blockframes = std::max<std::size_t>(1, std::min(kBlockFrames, kBlockSamples / channels));
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    audio.native = channels <= kMostNativeChannels &&
                   (encoding == SF_FORMAT_PCM_16 || encoding == SF_FORMAT_PCM_S8 ||
                    encoding == SF_FORMAT_PCM_U8);
    // One block buffer or the other: every reading at once holds it.
    if (audio.native)
        audio.shorts.assign(audio.blockframes * channels, 0);
    else
        audio.interleaved.assign(audio.blockframes * channels, 0.0f);
    return true;
}

void CloseAudio(AudioInput& audio)
{
    if (audio.file != nullptr)
        sf_close(audio.file);
    audio.file = nullptr;
    StopSpool(audio.spool);
    audio.spool = nullptr;
}

bool MixCancels(const AudioInput& audio)
{
    return audio.channels == 2 && audio.mixenergy < kCancelling * audio.channelenergy;
}

std::size_t ReadAudio(AudioInput& audio, std::int64_t from, Channel channel, float* out,
                      std::size_t count)
{
    if (audio.file == nullptr || audio.failed)
        return 0;
    if (from != audio.at) {
        if (sf_seek(audio.file, from, SEEK_SET) < 0) {
            audio.failed = true;
            audio.error = "cannot seek in it: " + Reason(audio.file);
            return 0;
        }
        audio.at = from;
    }
    count = std::min(count, audio.blockframes);
    const sf_count_t got =
        audio.native
            ? sf_readf_short(audio.file, audio.shorts.data(), static_cast<sf_count_t>(count))
            : sf_readf_float(audio.file, audio.interleaved.data(), static_cast<sf_count_t>(count));
    if (got <= 0) {
        if (sf_error(audio.file) != SF_ERR_NO_ERROR) {
            audio.failed = true;
            audio.error = "cannot read it: " + Reason(audio.file);
        } else if (audio.spool != nullptr && !SpoolError(*audio.spool).empty()) {
            audio.failed = true;
            audio.error = "cannot read it: " + SpoolError(*audio.spool);
        }
        return 0;
    }
    const std::size_t frames = static_cast<std::size_t>(got);
    audio.at += got;
    if (audio.native)
        MixShorts(audio, channel, out, frames);
    else
        MixFloats(audio, channel, out, frames);
    return frames;
}
