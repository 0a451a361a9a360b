#include "app/kept_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "app/pairing_id.h"

namespace corvane::app {
namespace fs = std::filesystem;

namespace {

const char* absolute_env(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : nullptr;
}

}  // namespace

fs::path kept_link_file() {
    if (const char* state = absolute_env("XDG_STATE_HOME")) return fs::path(state) / "corvane" / "pairing-id";
    if (const char* home = absolute_env("HOME")) return fs::path(home) / ".local" / "state" / "corvane" / "pairing-id";
    return {};
}

bool is_pairing_id(std::string_view text) {
    if (text.size() != 27) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i % 7 == 6;
        if (dash ? text[i] != '-' : kRandomIdAlphabet.find(text[i]) == std::string_view::npos) return false;
    }
    return true;
}

KeptLink::KeptLink(fs::path file) : file_(std::move(file)) {}

bool KeptLink::kept() const {
    std::lock_guard guard(lock_);
    std::error_code error;
    return !file_.empty() && fs::exists(file_, error);
}

std::optional<std::string> KeptLink::read() const {
    std::lock_guard guard(lock_);
    if (file_.empty()) return std::nullopt;
    std::ifstream in(file_);
    std::string id;
    if (!in || !std::getline(in, id) || !is_pairing_id(id)) return std::nullopt;
    return id;
}

std::string KeptLink::keep(std::string_view id) {
    std::lock_guard guard(lock_);
    if (file_.empty()) return "neither XDG_STATE_HOME nor HOME is set";
    std::error_code error;
    const fs::path folder = file_.parent_path();
    fs::create_directories(folder, error);
    if (error) return "cannot make " + folder.string() + ": " + error.message();
    ::chmod(folder.c_str(), 0700);
    // Written beside it and renamed over it: a crash never leaves half an id, and the file
    // is never readable by others, not even for a moment.
    const fs::path partial = file_.string() + ".new";
    ::unlink(partial.c_str());
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return "cannot write " + partial.string() + ": " + std::strerror(errno);
    const std::string text = std::string(id) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(partial.c_str(), file_.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(partial.c_str());
        return "cannot write " + file_.string() + ": " + why;
    }
    return {};
}

void KeptLink::forget() {
    std::lock_guard guard(lock_);
    if (file_.empty()) return;
    std::error_code ignored;
    fs::remove(file_, ignored);
}

}  // namespace corvane::app
