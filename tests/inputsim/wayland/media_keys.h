// The media and brightness keys as a Wayland client receives them: the evdev code of each,
// down and up, and the keysym that the keymap the compositor sent gives it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "inputsim/event.h"
#include "inputsim/simulate.h"
#include "wayland_watcher.h"

namespace corvane::test {

inline void expect_media_keys_arrive(WaylandWatcher& watcher, std::chrono::milliseconds timeout) {
    using inputsim::Key;
    struct Case {
        Key key;
        unsigned evdev_code;
        const char* keysym;
    };
    const Case cases[] = {
        {Key::VolumeUp, 115, "XF86AudioRaiseVolume"},   {Key::VolumeDown, 114, "XF86AudioLowerVolume"},
        {Key::VolumeMute, 113, "XF86AudioMute"},        {Key::MediaPlayPause, 164, "XF86AudioPlay"},
        {Key::MediaNextTrack, 163, "XF86AudioNext"},    {Key::MediaPreviousTrack, 165, "XF86AudioPrev"},
        {Key::MediaStop, 166, "XF86AudioStop"},         {Key::BrightnessUp, 225, "XF86MonBrightnessUp"},
        {Key::BrightnessDown, 224, "XF86MonBrightnessDown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(inputsim::key_name(c.key));
        ASSERT_TRUE(inputsim::post_event(inputsim::KeyPress{c.key}));
        ASSERT_TRUE(inputsim::post_event(inputsim::KeyRelease{c.key}));
        const std::string down = "key " + std::to_string(c.evdev_code) + " down";
        const std::string up = "key " + std::to_string(c.evdev_code) + " up";
        EXPECT_THAT(watcher.collect(2, timeout), ::testing::ElementsAre(down, up));
        // The press was read with the raw events above; what it typed is already recorded.
        EXPECT_THAT(watcher.collect_typed(1, timeout), ::testing::ElementsAre("<" + std::string(c.keysym) + ">"));
    }
}

}  // namespace corvane::test
