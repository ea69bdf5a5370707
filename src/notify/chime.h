// The chime: a short rising two-tone signal synthesised by the program and played on the
// system's audio output.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

namespace vorlu::notify {

inline constexpr std::uint32_t kChimeSampleRate = 48000;

struct ChimeTone {
    float frequency_hz;
    std::uint64_t duration_ns;
    float amplitude;
};

inline constexpr ChimeTone kChimeTone1{880.0f, 140'000'000, 0.18f};
inline constexpr ChimeTone kChimeTone2{1318.5f, 260'000'000, 0.18f};

// One tone as mono samples at 48,000 per second, starting at phase 0. Pure; any thread.
std::vector<float> chime_tone(const ChimeTone& tone);

// Tone 1 followed by tone 2, with no gap. Pure; any thread.
std::vector<float> chime_samples();

// Plays the chime and returns once it has been played, or at once when no output device
// opens. Never reports a failure. Any thread but the main thread: it blocks while playing.
void play_chime();

// Starts a thread that runs play_chime. Throws std::system_error when no thread can start.
std::thread spawn_chime();

} // namespace vorlu::notify
