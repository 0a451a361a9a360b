#include "shell/gtk/window_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace corvane::shell::gtk {
namespace {

// Where the module may be, relative to the program's folder: beside it in the build tree,
// then where the install puts it.
std::vector<std::filesystem::path> module_candidates() {
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return {};
    const std::filesystem::path folder = program.parent_path();
    return {folder / CORVANE_WINDOW_MODULE_FILE, folder / CORVANE_WINDOW_MODULE_INSTALLED};
}

const WindowModule* open_module(std::string* error) {
    std::string reasons;
    for (const auto& candidate : module_candidates()) {
        std::error_code missing;
        if (!std::filesystem::exists(candidate, missing)) continue;
        // Lazy, as the program's own libraries are bound: RTLD_NOW would resolve every
        // function of WebKitGTK, GTK and the rest before the window starts.
        void* handle = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            reasons += dlerror();
            continue;
        }
        auto entry = reinterpret_cast<WindowModuleEntry>(dlsym(handle, kWindowModuleEntry));
        if (entry) return entry();
        reasons += candidate.string() + " has no " + kWindowModuleEntry;
    }
    *error = reasons.empty() ? std::string("the window module " CORVANE_WINDOW_MODULE_FILE
                                           " is neither beside the program nor in its lib/corvane/modules folder")
                             : reasons;
    return nullptr;
}

}  // namespace

const WindowModule* load_window_module(std::string* error) {
    static std::string first_error;
    static const WindowModule* module = open_module(&first_error);
    if (!module) *error = first_error;
    return module;
}

}  // namespace corvane::shell::gtk
