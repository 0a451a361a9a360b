#include "app/autostart.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace corvane::app {
namespace {

// An Exec path is written bare, so it may hold only characters that need no quoting there.
bool plain_exec_path(const std::string& program) {
    if (program.empty()) return false;
    for (const char c : program) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '.' || c == '_' || c == '-' || c == '+';
        if (!plain) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home) {
    return config_home / "autostart" / "corvane.desktop";
}

std::string autostart_entry(const std::string& program) {
    const std::string exec = plain_exec_path(program) ? program : "corvane";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=corvane\n"
           "Comment=Let a phone's browser be this computer's mouse and keyboard\n"
           "Exec=" + exec + "\n"
           "Icon=corvane\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void set_autostart(bool on, const std::filesystem::path& path, const std::string& program) {
    std::error_code error;
    if (!on) {
        std::filesystem::remove(path, error);
        if (error) throw std::runtime_error("cannot remove " + path.string() + ": " + error.message());
        return;
    }
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) throw std::runtime_error("cannot create " + path.parent_path().string() + ": " + error.message());
    // Written beside and renamed into place, so a session starting meanwhile never reads half an entry.
    const auto partial = std::filesystem::path(path.string() + ".partial");
    {
        std::ofstream out(partial, std::ios::trunc);
        out << autostart_entry(program);
        out.close();
        if (!out) throw std::runtime_error("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, path, error);
    if (error) throw std::runtime_error("cannot write " + path.string() + ": " + error.message());
}

}  // namespace corvane::app
