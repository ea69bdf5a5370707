// The chime's generated signal.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "notify/chime.h"

namespace vorlu::notify {
namespace {

TEST(ChimeSignal, ToneLengthsFollowTheDurationRule) {
    EXPECT_EQ(chime_tone(kChimeTone1).size(), 6720u);
    EXPECT_EQ(chime_tone(kChimeTone2).size(), 12480u);
    EXPECT_EQ(chime_samples().size(), 19200u);
    // A sample is made only while more than one period (20,833 ns) remains.
    EXPECT_EQ(chime_tone({880.0f, 20'833, 0.18f}).size(), 0u);
    EXPECT_EQ(chime_tone({880.0f, 20'834, 0.18f}).size(), 1u);
}

TEST(ChimeSignal, SamplesAreTheSineFormulaInSinglePrecision) {
    const std::vector<float> all = chime_samples();
    struct {
        const ChimeTone& tone;
        std::size_t offset;
        std::size_t count;
    } tones[] = {{kChimeTone1, 0, 6720}, {kChimeTone2, 6720, 12480}};
    for (const auto& t : tones) {
        EXPECT_EQ(all[t.offset], 0.0f) << "each tone starts at phase 0";
        const double period = 48000.0 / t.tone.frequency_hz;
        double peak = 0;
        for (std::size_t n = 0; n < t.count; ++n) {
            const double expected =
                0.18 * std::sin(2.0 * std::numbers::pi * static_cast<double>(n) / period);
            // Single precision drifts by up to ~1e-4 rad in the phase near the end of a tone.
            ASSERT_NEAR(all[t.offset + n], expected, 1e-4) << "sample " << n;
            peak = std::max(peak, std::abs(static_cast<double>(all[t.offset + n])));
        }
        EXPECT_NEAR(peak, 0.18, 1e-3);
    }
    // The last sample of tone 1 is sample 6,719, exactly the formula's value there.
    constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
    EXPECT_EQ(all[6719], 0.18f * std::sin(kTwoPi * 6719.0f / (48000.0f / 880.0f)));
    EXPECT_NE(all[6719], 0.0f);
}

} // namespace
} // namespace vorlu::notify
