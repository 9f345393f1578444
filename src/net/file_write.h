// Replacing a file whole: the new text goes to a temporary file beside it,
// which then takes the file's name in one step. A crash, a kill or a full
// disk leaves the old file or the new one, never a part of either.
#pragma once

#include <string>

// Writes `text` to `path` that way. False with `error` ("cannot write PATH:
// the system's reason") when it could not; the old file is then as it was.
bool write_file_atomically(const std::string& path, const std::string& text, std::string& error);
