// Reading a whole text file named on the command line, "-" being standard
// input, for lists of devices and plans.
#pragma once

#include <string>

// The largest file read: a list of hundreds of thousands of devices is far
// smaller, and a wrong name (a disk image) should not fill the memory.
inline constexpr std::size_t TEXT_INPUT_LIMIT = 64u << 20;

// True with the file's bytes in `text`; false with `error` saying why, in
// words for the user ("cannot read plan.csv: No such file or directory").
bool read_text_input(const std::string& name, std::string& text, std::string& error);
