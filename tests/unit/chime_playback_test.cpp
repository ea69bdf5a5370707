// Playing the chime through the system's audio output. ALSA is pointed at a private
// configuration, in a child process so that the test program's own audio state stays
// untouched: a "file" device captures what is played, a missing card stands for "no device".
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "notify/chime.h"
#include "notify/notify.h"
#include "settings/settings.h"

namespace vorlu::notify {
namespace {

namespace fs = std::filesystem;

class ChimePlayback : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vorlu-chime-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write_config(const std::string& text) {
        const fs::path path = dir_ / "asound.conf";
        std::ofstream(path) << text;
        return path;
    }

    // Runs `body` in a child process with ALSA reading only `config`; returns its exit status,
    // or -1 when it did not end within `timeout`.
    static int run_child(const fs::path& config, const std::function<int()>& body,
                         std::chrono::seconds timeout = std::chrono::seconds(20)) {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
            _exit(body());
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
};

// Power of `frequency` in `samples` (Goertzel), normalised by the length.
double tone_power(const float* samples, std::size_t count, double frequency) {
    const double w = 2.0 * std::numbers::pi * frequency / 48000.0;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / static_cast<double>(count * count);
}

TEST_F(ChimePlayback, DefaultDevicePlaysTheTwoTonesInOrder) {
    const fs::path capture = dir_ / "out.raw";
    const fs::path config =
        write_config("pcm.!default { type file; slave.pcm { type null }; file \"" +
                     capture.string() + "\"; format \"raw\" }\n");
    ASSERT_EQ(run_child(config,
                        [] {
                            play_chime();
                            return 0;
                        }),
              0);

    // The stream is opened as 48,000 Hz mono float, so the file holds the samples as played.
    std::ifstream in(capture, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size() % sizeof(float), 0u);
    std::vector<float> played(bytes.size() / sizeof(float));
    std::memcpy(played.data(), bytes.data(), bytes.size());

    std::size_t first = 0, last = played.size();
    while (first < played.size() && played[first] == 0.0f) {
        ++first;
    }
    while (last > first && played[last - 1] == 0.0f) {
        --last;
    }
    // Tone 1 starts with an exact 0; the first non-zero sample is its sample 1.
    ASSERT_GT(last - first, 19000u);
    EXPECT_LE(last - first, 19199u);
    const float* tone1 = played.data() + first;
    const float* tone2 = tone1 + 6719;
    EXPECT_GT(tone_power(tone1, 6700, 880.0), 100 * tone_power(tone1, 6700, 1318.5));
    EXPECT_GT(tone_power(tone2, 12400, 1318.5), 100 * tone_power(tone2, 12400, 880.0));
    EXPECT_NEAR(tone_power(tone1, 6700, 880.0), 0.18 * 0.18 / 4, 1e-3);
}

TEST_F(ChimePlayback, WithoutAnyDeviceNotifyAnswersAsWithoutAChime) {
    const fs::path config = write_config("pcm.!default { type hw; card 99 }\n");
    const int status = run_child(config, [] {
        testing::ScopedFakeShell shell;
        settings::register_store(
            std::make_unique<settings::SettingsStore>("settings.json", settings::Settings{}));
        Status answer = notify(NotifyInput{"t", "b", std::nullopt, true});
        if (!answer || shell->notifications.size() != 1) {
            return 1;
        }
        // The chime ends silently and at once: nothing to open.
        play_chime();
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(ChimePlayback, OverlappingChimesBothFinish) {
    const fs::path config = write_config("pcm.!default { type null }\n");
    const int status = run_child(config, [] {
        std::thread first = spawn_chime();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::thread second = spawn_chime();
        first.join();
        second.join();
        return 0;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace vorlu::notify
