// The session bus is looked for once and the answer written for every library and child
// process: the user's own address is kept, the user's bus socket is found, and without any
// bus the address fails at once instead of launching dbus-launch again.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/gtk/session_bus.h"

namespace corvane::shell::gtk {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_env(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvane-session-bus-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "runtime");
        fs::create_directory(dir_ / "empty-path");
        // Nothing to launch and no bus socket unless a test makes one.
        set_env("XDG_RUNTIME_DIR", (dir_ / "runtime").string());
        set_env("PATH", (dir_ / "empty-path").string());
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) set_env(name, value);
        if (socket_ >= 0) close(socket_);
        fs::remove_all(dir_);
    }

    // A listening socket where a session bus would have one.
    void make_bus_socket() {
        socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(socket_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir_ / "runtime" / "bus").string();
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(socket_, 1), 0);
    }

    fs::path dir_;
    int socket_ = -1;
    const std::pair<const char*, std::optional<std::string>> saved_[3] = {
        {"DBUS_SESSION_BUS_ADDRESS", env("DBUS_SESSION_BUS_ADDRESS")},
        {"XDG_RUNTIME_DIR", env("XDG_RUNTIME_DIR")},
        {"PATH", env("PATH")}};
};

TEST_F(SessionBusTest, KeepsTheAddressTheSessionGave) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus,guid=1234", 1);
    make_bus_socket();
    settle_session_bus();
    EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus,guid=1234");
}

TEST_F(SessionBusTest, WritesTheAddressOfTheUsersBusSocket) {
    make_bus_socket();
    settle_session_bus();
    EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + (dir_ / "runtime" / "bus").string());
}

TEST_F(SessionBusTest, WithoutAnyBusWritesAnAddressThatFailsAtOnce) {
    settle_session_bus();
    EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
}

}  // namespace
}  // namespace corvane::shell::gtk
