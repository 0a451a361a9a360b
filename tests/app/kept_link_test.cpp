// The kept link's file: what it takes, who may read it, and what it does with anything else.
#include "app/kept_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/pairing_id.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

class KeptLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvane-kept-XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
    }
    fs::path dir_;
};

TEST_F(KeptLinkTest, KeepsTheIdForTheUserOnlyReadsItBackAndForgetsIt) {
    const fs::path file = dir_ / "state" / "corvane" / "pairing-id";
    KeptLink kept(file);
    EXPECT_FALSE(kept.kept());
    EXPECT_EQ(kept.read(), std::nullopt);
    const std::string id = generate_random_id();
    ::umask(0);  // the file's own mode, whatever the process's mask
    EXPECT_EQ(kept.keep(id), "");
    ::umask(022);
    EXPECT_TRUE(kept.kept());
    EXPECT_EQ(KeptLink(file).read(), id) << "read by the next start";
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_FALSE(fs::exists(file.string() + ".new"));
    const std::string next = generate_random_id();
    EXPECT_EQ(kept.keep(next), "");
    EXPECT_EQ(kept.read(), next);
    kept.forget();
    EXPECT_FALSE(kept.kept());
    EXPECT_EQ(kept.read(), std::nullopt);
}

TEST_F(KeptLinkTest, AFileThatHoldsNoPairingIdGivesNone) {
    const fs::path file = dir_ / "pairing-id";
    const std::string texts[] = {"", "short\n", "abcdef-ghijkm-npqrst-uvwxyz-extra\n", "abcdef-ghijkm-npqrst-uvwxy0\n",
                                 "../../etc/passwd\n", std::string(4096, 'a')};
    for (const auto& text : texts) {
        std::ofstream(file) << text;
        EXPECT_EQ(KeptLink(file).read(), std::nullopt) << text;
    }
    std::ofstream(file) << "abcdef-ghijkm-npqrst-uvwxyz\n";
    EXPECT_EQ(KeptLink(file).read(), "abcdef-ghijkm-npqrst-uvwxyz");
}

TEST_F(KeptLinkTest, SaysWhyItCannotKeep) {
    EXPECT_EQ(KeptLink({}).keep(generate_random_id()), "neither XDG_STATE_HOME nor HOME is set");
    std::ofstream(dir_ / "a-file") << "x";
    const std::string why = KeptLink(dir_ / "a-file" / "corvane" / "pairing-id").keep(generate_random_id());
    EXPECT_TRUE(why.starts_with("cannot make " + (dir_ / "a-file" / "corvane").string() + ": ")) << why;
}

TEST(KeptLinkFile, FollowsXdgStateHomeThenHome) {
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    ::setenv("XDG_STATE_HOME", "/x/state", 1);
    EXPECT_EQ(kept_link_file(), fs::path("/x/state/corvane/pairing-id"));
    ::setenv("XDG_STATE_HOME", "relative", 1);  // ignored, as the base directory rules say
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(kept_link_file(), fs::path("/home/someone/.local/state/corvane/pairing-id"));
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace corvane::app
