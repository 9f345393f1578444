#include "platform/data_folder.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

std::string data_folder() {
    // Read wide: the narrow environment is in the ANSI code page, which
    // cannot hold every user's name (and folder).
    const wchar_t* base = ::_wgetenv(L"LOCALAPPDATA");
    if (base == nullptr || *base == L'\0') return {};
    try {
        return (fs::path(base) / "pelodrix").string();
    } catch (const std::exception&) {
        return {};  // not valid UTF-16, so no folder to name
    }
}

const char* data_folder_rule() { return "%LOCALAPPDATA%\\pelodrix"; }

const char* data_folder_missing() { return "LOCALAPPDATA is not set"; }
