/*
 * Gathers a named file or standard input into one string, block by block, and turns an open
 * failure, an oversized input or a read error into a message for the user.
 */
#include "cli/text_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file.h"

bool read_text_input(const std::string& name, std::string& text, std::string& error) {
    text.clear();
    const bool from_stdin = name == "-";
    const std::string shown = from_stdin ? std::string("standard input") : name;
    // Holds only a file opened here; stdin is never put in it.
    unique_file owned;
    std::FILE* in = stdin;
    if (!from_stdin) {
        // A pipe or process substitution (<(...)) is read as well as a file.
        owned.reset(std::fopen(name.c_str(), "rb"));
        if (!owned) {
            error = "cannot read " + shown + ": " + std::strerror(errno);
            return false;
        }
        in = owned.get();
    }
    char buf[65536];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, in);
        text.append(buf, n);
        // Checked after each block, so text exceeds the limit by at most one buffer; exactly 64
        // MiB passes.
        if (text.size() > TEXT_INPUT_LIMIT) {
            error = "cannot read " + shown + ": larger than " + std::to_string(TEXT_INPUT_LIMIT >> 20) + " MiB";
            return false;
        }
        // A short block means end of input or an error, which ferror then tells apart.
        if (n < sizeof buf) break;
    }
    if (std::ferror(in) != 0) {
        error = "cannot read " + shown + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
