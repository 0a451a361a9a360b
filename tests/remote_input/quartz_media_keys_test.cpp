// The page's media row and a phone keyboard's media keys, as messages, through remote
// input and the Quartz posting layer (its recording stand-in): what macOS is handed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "quartz/quartz_recorder.h"
#include "quartz_backend.h"
#include "remote_input/dispatcher.h"
#include "remote_input/phone_state.h"

namespace corvane::remote_input {
namespace {

class QuartzMediaKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        inputsim::quartz::reset();
        inputsim::use_backend(inputsim::macos::make_quartz_backend([this](const std::string& line) { lines_.push_back(line); }));
        log::set_capture([this](std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override {
        log::set_capture(nullptr);
        inputsim::use_backend(nullptr);
        inputsim::quartz::reset();
    }

    // The key type and state (data1) of each system-defined event posted, in order.
    static std::vector<std::int64_t> posted_media_events() {
        std::vector<std::int64_t> data;
        for (const auto& p : inputsim::quartz::posted_events()) {
            EXPECT_EQ(p.event.kind, inputsim::quartz::EventKind::SystemDefined);
            EXPECT_EQ(p.event.subtype, 8);
            data.push_back(p.event.data1);
        }
        return data;
    }

    PhoneState phone_;
    std::vector<std::string> lines_;
};

TEST_F(QuartzMediaKeysTest, EachCodeReachesMacOSAsItsMediaKey) {
    const struct {
        const char* code;
        std::int64_t down;
    } cases[] = {
        {"AudioVolumeUp", 0x000a00},  {"AudioVolumeDown", 0x010a00}, {"AudioVolumeMute", 0x070a00},
        {"VolumeUp", 0x000a00},       {"VolumeDown", 0x010a00},      {"VolumeMute", 0x070a00},
        {"MediaPlayPause", 0x100a00}, {"MediaTrackNext", 0x110a00},  {"MediaTrackPrevious", 0x120a00},
        {"BrightnessUp", 0x020a00},   {"BrightnessDown", 0x030a00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        inputsim::quartz::reset();
        const std::string code = c.code;
        dispatch_message(phone_, "keydown," + code + "," + code);
        dispatch_message(phone_, "keyup," + code + "," + code);
        // Up is the same key type with state 0xb.
        EXPECT_EQ(posted_media_events(), (std::vector<std::int64_t>{c.down, c.down + 0x100}));
        EXPECT_TRUE(phone_.held.held_names().empty());
    }
    EXPECT_EQ(lines_.size(), 2 * std::size(cases)) << "only the key_down and key_up lines";
}

TEST_F(QuartzMediaKeysTest, StopIsSaidOnceAndPostsNothing) {
    for (int i = 0; i < 2; ++i) {
        dispatch_message(phone_, "keydown,MediaStop,MediaStop");
        dispatch_message(phone_, "keyup,MediaStop,MediaStop");
    }
    EXPECT_TRUE(inputsim::quartz::posted_events().empty());
    EXPECT_EQ(lines_, (std::vector<std::string>{"key_down,MediaStop",
                                                "input: macOS has no media stop key, MediaStop is ignored",
                                                "key_up,MediaStop", "key_down,MediaStop", "key_up,MediaStop"}));
    EXPECT_TRUE(phone_.held.held_names().empty());
}

}  // namespace
}  // namespace corvane::remote_input
