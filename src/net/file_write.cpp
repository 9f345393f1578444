/*
 * Replaces a file's content by writing a temporary file beside it and renaming that over the
 * target, so a failure before the rename leaves the old content in place. Failures return false
 * with the reason in error and, once the temporary file is open, try to remove it.
 */
#include "net/file_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/file.h"

namespace fs = std::filesystem;

bool write_file_atomically(const std::string& path, const std::string& text, std::string& error) {
    error.clear();
    const fs::path target = utf8_path(path);
    // A name of its own, so that two programs writing at once do not share
    // one temporary file.
    std::random_device rd;
    fs::path temporary = target;
    temporary += ".tmp-" + std::to_string(rd());
    const auto fail = [&](int code) {
        error = "cannot write " + path + ": " + std::strerror(code);
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    };
    std::FILE* out = open_for_writing(temporary);
    if (out == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // Kept now because fclose may overwrite errno.
    const int write_errno = errno;
    // Buffered text may be written out only here, so a full disk can show up at the close even
    // when fwrite took everything.
    if (std::fclose(out) != 0) return fail(errno);
    if (!written) return fail(write_errno);
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) {
        error = "cannot replace " + path + ": " + ec.message();
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}
