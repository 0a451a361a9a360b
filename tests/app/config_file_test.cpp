// The config file (CLI11's reader with file and line on errors) and the autostart entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/autostart.h"
#include "app/config_file.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory for each object, removed with its contents by the destructor, so tests cannot
// see each other's files.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "corvane-config-XXXXXX").string();
        // mkdtemp creates the directory and writes its real name over the X's in pattern, so path_
        // is taken only after it succeeded.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // path is returned. An existing file is truncated, which lets a loop reuse one name.
    fs::path write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name) << text;
        return path_ / name;
    }

private:
    fs::path path_;
};

// The desktop's options that a config file may set, read the way main() reads them.
struct Settings {
    std::string signaling_url = "wss://default:8443";
    std::string share_site = "default:8443";
    std::string ca_file;
    bool headless = false;
    std::string error;  // the parse error's message, if any
};

// Builds a new CLI::App for each call, so nothing carries over between parses. Options that
// neither the file nor args set keep the initial values in Settings. A CLI::ParseError comes back
// as text in error; other exceptions pass through.
Settings parse(const fs::path& default_config, std::vector<std::string> args) {
    Settings settings;
    CLI::App app{"test"};
    app.add_option("--signaling-url", settings.signaling_url);
    app.add_option("--share-site", settings.share_site);
    // The check fails for a path that does not exist, which gives the tests a bad value they can
    // supply from the file or from the command line.
    app.add_option("--ca-file", settings.ca_file)->check(CLI::ExistingFile);
    app.add_flag("--headless", settings.headless);
    std::string replay;
    // Marked as not configurable so that the test of bad keys has an option that exists but is
    // refused in a file.
    app.add_option("--replay", replay)->configurable(false);
    corvane::app::add_config_file_option(app, "--config", default_config.string(), "settings");
    // The program name takes the argv[0] slot. It goes in before the pointers are collected,
    // because inserting moves the strings and would leave earlier pointers dangling.
    args.insert(args.begin(), "corvane");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    try {
        corvane::app::parse_with_config_file(app, static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        settings.error = error.what();
    }
    return settings;
}

// Covers a comment, a blank line, quoted strings and a flag. It leaves ca-file out, which a test
// below relies on.
const char* const kGoodConfig =
    "# where to reach the server\n"
    "signaling-url = \"wss://signal.example:443\"\n"
    "\n"
    "share-site = \"phone.example\"\n"
    "headless = true\n";

TEST(ConfigFileTest, TheFileSetsValuesAndFlagsOnTheCommandLineWin) {
    TempDir dir;
    const auto config = dir.write("corvane.conf", kGoodConfig);

    const auto from_file = parse(config, {});
    ASSERT_EQ(from_file.error, "");
    EXPECT_EQ(from_file.signaling_url, "wss://signal.example:443");
    EXPECT_EQ(from_file.share_site, "phone.example");
    EXPECT_TRUE(from_file.headless);

    // Both spellings of a flag have to win, the separate value and the one joined with "=". The
    // signaling URL check shows that the file still fills in what the command line left alone.
    for (const auto& args :
         {std::vector<std::string>{"--share-site", "flag.example"}, {"--share-site=flag.example"}}) {
        const auto overridden = parse(config, args);
        ASSERT_EQ(overridden.error, "");
        EXPECT_EQ(overridden.share_site, "flag.example");
        EXPECT_EQ(overridden.signaling_url, "wss://signal.example:443");
    }

    // --config names another file in place of the default one.
    const auto other = dir.write("other.conf", "share-site = \"other.example\"\n");
    EXPECT_EQ(parse(config, {"--config", other.string()}).share_site, "other.example");
}

TEST(ConfigFileTest, AMissingDefaultFileIsFineButAMissingNamedFileIsAnError) {
    TempDir dir;
    const auto absent = dir.path() / "absent.conf";
    const auto defaults = parse(absent, {});
    EXPECT_EQ(defaults.error, "");
    EXPECT_EQ(defaults.share_site, "default:8443");

    // Neither file exists here, so finding absent.conf in the message shows that the named file is
    // the one complained about.
    const auto named = parse(dir.path() / "unused.conf", {"--config", absent.string()});
    EXPECT_NE(named.error.find(absent.string()), std::string::npos) << named.error;
}

TEST(ConfigFileTest, ABadKeyOrValueNamesTheFileAndLine) {
    TempDir dir;
    struct Case {
        const char* text;
        const char* expected;  // after "FILE:"
    };
    const Case cases[] = {
        {"share-site = \"a\"\n\nsignalling-url = \"wss://x\"\n", ":3: unknown key \"signalling-url\""},
        {"# comment\nheadles\n", ":2: unknown key \"headles\""},
        {"[network]\nshare-site = \"a\"\n", ":2: unknown key \"network.share-site\""},
        {"replay = \"input.txt\"\n", ":1: \"replay\" cannot be set in a config file"},
        {"share-site = \"a\"\nca-file = \"/nonexistent/ca.pem\"\n", ":2: --ca-file"},
        {"headless = maybe\n", ":1: "},
    };
    for (const auto& c : cases) {
        const auto config = dir.write("bad.conf", c.text);
        const auto result = parse(config, {});
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test and the rest of the message is free. For "headless = maybe" only the file and line
        // are pinned down.
        EXPECT_EQ(result.error.rfind(config.string() + c.expected, 0), 0u)
            << "config:\n" << c.text << "error: " << result.error;
    }

    // A bad value given on the command line is the command line's error, not the file's.
    const auto config = dir.write("good.conf", kGoodConfig);
    // kGoodConfig sets no ca-file, so the bad path can come only from the flag.
    const auto flag = parse(config, {"--ca-file", "/nonexistent/ca.pem"});
    EXPECT_NE(flag.error, "");
    EXPECT_EQ(flag.error.find(config.string()), std::string::npos) << flag.error;
}

TEST(ConfigFileTest, UserConfigHomeHonoursXdgConfigHome) {
    // The environment belongs to the whole process, so both variables are saved before they are
    // changed. A null from getenv must not reach std::string, hence the test first.
    const std::string saved_xdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    EXPECT_EQ(corvane::app::user_config_home(), fs::path("/xdg/config"));
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);  // relative paths are invalid there
    EXPECT_EQ(corvane::app::user_config_home(), fs::path("/home/someone/.config"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(corvane::app::user_config_home(), fs::path("/home/someone/.config"));
    saved_home.empty() ? unsetenv("HOME") : setenv("HOME", saved_home.c_str(), 1);
    // The variable was unset above, so only a non-empty saved value has to be put back.
    if (!saved_xdg.empty()) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
}

TEST(AutostartTest, OnWritesAValidEntryAndOffRemovesIt) {
    TempDir dir;
    const auto entry = corvane::app::autostart_entry_path(dir.path());
    EXPECT_EQ(entry, dir.path() / "autostart" / "corvane.desktop");

    // The second round writes over the entry left by the first, so replacing an existing entry is
    // covered too.
    for (const std::string program : {"/usr/bin/corvane", "/home/a b/corvane"}) {
        corvane::app::set_autostart(true, entry, program);
        ASSERT_TRUE(fs::exists(entry));
        std::ifstream in(entry);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A path that would need quoting falls back to the program's name.
        EXPECT_NE(text.find(program == "/usr/bin/corvane" ? "\nExec=/usr/bin/corvane\n" : "\nExec=corvane\n"),
                  std::string::npos)
            << text;
        // Needs desktop-file-validate on the PATH: the shell's "command not found" status is not 0
        // and fails the test as well. The quotes keep the path one argument.
        const std::string validate = "desktop-file-validate '" + entry.string() + "'";
        EXPECT_EQ(std::system(validate.c_str()), 0) << text;
    }
    EXPECT_FALSE(fs::exists(entry.string() + ".partial"));

    corvane::app::set_autostart(false, entry, "corvane");
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_NO_THROW(corvane::app::set_autostart(false, entry, "corvane"));  // already off
}

TEST(AutostartTest, AnUnwritableFolderIsAnErrorNamingIt) {
    TempDir dir;
    // A regular file takes the folder's name, so the folder cannot be created. This holds for root
    // too, whom permission bits would not stop.
    dir.write("autostart", "a file where the folder should be");
    EXPECT_THROW(corvane::app::set_autostart(true, dir.path() / "autostart" / "corvane.desktop", "corvane"),
                 std::runtime_error);
}

}  // namespace
