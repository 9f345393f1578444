/*
 * Builds the folder's path from environment variables alone, neither creating the folder nor
 * checking that it exists.
 */
#include "platform/data_folder.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Unset and empty variables both come back empty, so callers treat them alike.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

std::string data_folder() {
    // A relative XDG_DATA_HOME is to be ignored, as the base directory rules say.
    if (const std::string xdg = env("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/')
        return (fs::path(xdg) / "pelodrix").string();
    // Reached when XDG_DATA_HOME is unset, empty or relative: HOME=/root gives
    // /root/.local/share/pelodrix.
    const std::string home = env("HOME");
    return home.empty() ? std::string() : (fs::path(home) / ".local" / "share" / "pelodrix").string();
}

const char* data_folder_rule() { return "$XDG_DATA_HOME/pelodrix, else ~/.local/share/pelodrix"; }

const char* data_folder_missing() { return "neither XDG_DATA_HOME nor HOME is set"; }
