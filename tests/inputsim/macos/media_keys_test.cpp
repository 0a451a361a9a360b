// The media and brightness keys reach macOS as system-defined events of the auxiliary
// control buttons, the way its keyboards send them; the stop key it has not.
#include <string>
#include <vector>

#include "quartz_fixture.h"

namespace inputsim::quartz_test {
namespace {

// A system-defined event of the media keys (subtype 8): data1 holds the key type in its
// upper half and the state (0xa down, 0xb up) in its second byte, the flags the state too.
RecordedEvent media_event(std::int64_t data1, std::uint64_t flags) {
    RecordedEvent e;
    e.kind = quartz::EventKind::SystemDefined;
    e.type = quartz::kSystemDefinedEventType;
    e.modifier_flags = flags;
    e.subtype = 8;
    e.data1 = data1;
    e.data2 = -1;
    return e;
}

using MediaKeysTest = QuartzTest;

TEST_F(MediaKeysTest, EachKeyPostsItsKeyTypeDownThenUp) {
    struct Case {
        Key key;
        std::int64_t down_data1;
        std::int64_t up_data1;
    };
    const Case cases[] = {
        {Key::VolumeUp, 0x000a00, 0x000b00},           {Key::VolumeDown, 0x010a00, 0x010b00},
        {Key::BrightnessUp, 0x020a00, 0x020b00},       {Key::BrightnessDown, 0x030a00, 0x030b00},
        {Key::VolumeMute, 0x070a00, 0x070b00},         {Key::MediaPlayPause, 0x100a00, 0x100b00},
        {Key::MediaNextTrack, 0x110a00, 0x110b00},     {Key::MediaPreviousTrack, 0x120a00, 0x120b00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(key_name(c.key)));
        quartz::reset();
        EXPECT_TRUE(post_event(KeyPress{c.key}));
        EXPECT_TRUE(post_event(KeyRelease{c.key}));
        EXPECT_EQ(posted(), (std::vector{media_event(c.down_data1, 0xa00), media_event(c.up_data1, 0xb00)}));
        const auto counts = quartz::object_counts();
        EXPECT_EQ(counts.events_released, counts.events_created) << "an event was not released";
    }
}

TEST_F(MediaKeysTest, StopPostsNothingAndIsSaidOncePerBackend) {
    std::vector<std::string> lines;
    use_backend(macos::make_quartz_backend([&](const std::string& line) { lines.push_back(line); }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(post_event(KeyPress{Key::MediaStop}));
        EXPECT_TRUE(post_event(KeyRelease{Key::MediaStop}));
    }
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(quartz::object_counts().events_created, 0);
    EXPECT_EQ(lines, std::vector<std::string>{"input: macOS has no media stop key, MediaStop is ignored"});

    // The player keys beside it still post.
    EXPECT_TRUE(post_event(KeyPress{Key::MediaPlayPause}));
    EXPECT_EQ(posted(), std::vector{media_event(0x100a00, 0xa00)});
    EXPECT_TRUE(post_event(KeyRelease{Key::MediaPlayPause}));
}

TEST_F(MediaKeysTest, NothingPostsWhenAppKitMakesNoEvent) {
    quartz::set_event_creation_fails(true);
    EXPECT_FALSE(post_event(KeyPress{Key::VolumeUp}));
    EXPECT_TRUE(posted().empty());
}

}  // namespace
}  // namespace inputsim::quartz_test
