#include "notify/chime.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include <portaudio.h>

namespace vorlu::notify {
namespace {

// The length of one sample, truncated: a tone produces samples while more than this remains.
constexpr std::uint64_t kSamplePeriodNs = 1'000'000'000ULL / kChimeSampleRate;

// PortAudio's set-up and tear-down (initialise, open, close, terminate) are not thread-safe,
// and chimes may start on several threads at once. Playing itself runs outside the lock so
// that chimes can overlap.
std::mutex g_audio_mutex;

struct Output {
    PaStream* stream = nullptr;
    double rate = kChimeSampleRate;
    int channels = 1;
};

// Opens a blocking float stream on `device`: the chime's own form first, else the device's
// default rate with at most two channels, which the program then converts to.
Output open_output(PaDeviceIndex device) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr || info->maxOutputChannels < 1) {
        return {};
    }
    const Output forms[] = {
        {nullptr, static_cast<double>(kChimeSampleRate), 1},
        {nullptr, info->defaultSampleRate, std::min(info->maxOutputChannels, 2)},
    };
    for (Output form : forms) {
        PaStreamParameters params{};
        params.device = device;
        params.channelCount = form.channels;
        params.sampleFormat = paFloat32;
        params.suggestedLatency = info->defaultHighOutputLatency;
        if (Pa_OpenStream(&form.stream, nullptr, &params, form.rate, paFramesPerBufferUnspecified,
                          paNoFlag, nullptr, nullptr) == paNoError) {
            return form;
        }
    }
    return {};
}

// The default output device first, then every other output device in the system's order.
Output open_any_output() {
    const PaDeviceIndex default_device = Pa_GetDefaultOutputDevice();
    if (default_device == paNoDevice) {
        return {};
    }
    if (Output out = open_output(default_device); out.stream != nullptr) {
        return out;
    }
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex device = 0; device < count; ++device) {
        if (device == default_device) {
            continue;
        }
        if (Output out = open_output(device); out.stream != nullptr) {
            return out;
        }
    }
    return {};
}

// Linear interpolation to the stream's rate, the same signal on every channel.
std::vector<float> convert(const std::vector<float>& mono, double rate, int channels) {
    if (rate == kChimeSampleRate && channels == 1) {
        return mono;
    }
    const auto frames = static_cast<std::size_t>(static_cast<double>(mono.size()) * rate /
                                                 static_cast<double>(kChimeSampleRate));
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const double position = static_cast<double>(i) * kChimeSampleRate / rate;
        const auto k = static_cast<std::size_t>(position);
        const float a = k < mono.size() ? mono[k] : 0.0f;
        const float b = k + 1 < mono.size() ? mono[k + 1] : 0.0f;
        const float value = a + (b - a) * static_cast<float>(position - static_cast<double>(k));
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i * channels), channels, value);
    }
    return out;
}

void write_all(const Output& out, const std::vector<float>& tone) {
    const std::vector<float> frames = convert(tone, out.rate, out.channels);
    // An underflow only means a short gap; the rest still plays.
    (void)Pa_WriteStream(out.stream, frames.data(),
                         static_cast<unsigned long>(frames.size() / out.channels));
}

} // namespace

std::vector<float> chime_tone(const ChimeTone& tone) {
    constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
    const float period = static_cast<float>(kChimeSampleRate) / tone.frequency_hz;
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(tone.duration_ns / kSamplePeriodNs) + 1);
    std::uint32_t n = 0;
    for (std::uint64_t remaining = tone.duration_ns; remaining > kSamplePeriodNs;
         remaining -= kSamplePeriodNs, ++n) {
        samples.push_back(tone.amplitude * std::sin(kTwoPi * static_cast<float>(n) / period));
    }
    return samples;
}

std::vector<float> chime_samples() {
    std::vector<float> samples = chime_tone(kChimeTone1);
    const std::vector<float> second = chime_tone(kChimeTone2);
    samples.insert(samples.end(), second.begin(), second.end());
    return samples;
}

void play_chime() {
    Output out;
    {
        std::lock_guard lock(g_audio_mutex);
        if (Pa_Initialize() != paNoError) {
            return;
        }
        out = open_any_output();
        if (out.stream == nullptr || Pa_StartStream(out.stream) != paNoError) {
            if (out.stream != nullptr) {
                Pa_CloseStream(out.stream);
            }
            Pa_Terminate();
            return;
        }
    }
    write_all(out, chime_tone(kChimeTone1));
    write_all(out, chime_tone(kChimeTone2));
    // Stopping a blocking stream waits until everything written has been played.
    Pa_StopStream(out.stream);
    std::lock_guard lock(g_audio_mutex);
    Pa_CloseStream(out.stream);
    Pa_Terminate();
}

std::thread spawn_chime() {
    return std::thread(play_chime);
}

} // namespace vorlu::notify
