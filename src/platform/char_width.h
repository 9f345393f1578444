// How many terminal columns a character takes.
#pragma once

// Widths for the calling thread while it lives: on Linux wcwidth under a
// UTF-8 LC_CTYPE of this thread alone, so that the program's own locale is
// left as it is; on Windows, which has no wcwidth, the East Asian wide and
// the combining ranges of Unicode.
class char_widths {
public:
    char_widths();
    ~char_widths();
    char_widths(const char_widths&) = delete;
    char_widths& operator=(const char_widths&) = delete;

    // 0 (a combining mark), 1 or 2; -1 for a character the system does not
    // know (an unassigned or non-printing one).
    int of(char32_t c) const;

private:
    void* previous_ = nullptr;
};
