#include "cli/terminal.h"

#include <algorithm>
#include <cstdlib>

#include "platform/console.h"
namespace {
bool drawn = false;

}  // namespace

bool may_draw() {
    // NO_COLOR (no-color.org) asks for plain text; a dumb terminal cannot
    // clear a line; a file or a pipe keeps every redraw.
    const char* no_color = std::getenv("NO_COLOR");
    if (no_color != nullptr && no_color[0] != '\0') return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string_view(term) == "dumb") return false;
    return stderr_is_terminal();
}

void draw_progress(std::string_view label, int percent, std::string_view extra) {
    if (!may_draw()) return;
    const int p = std::clamp(percent, 0, 100);
    constexpr int width = 30;
    const int filled = p * width / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    std::fprintf(stderr, "\r\033[K%.*s [%s] %3d%%%s%.*s", static_cast<int>(label.size()), label.data(), bar.c_str(), p,
                 extra.empty() ? "" : "  ", static_cast<int>(extra.size()), extra.data());
    std::fflush(stderr);
    drawn = true;
}

void end_progress() {
    if (!drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn = false;
}

std::string shorten_entry(std::string_view entry, std::size_t limit) {
    if (entry.size() <= limit) return std::string(entry);
    // Cut where a character starts, so that the last one shown is whole.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(entry[cut]) & 0xC0) == 0x80) --cut;
    return std::string(entry.substr(0, cut)) + "... (" + std::to_string(entry.size()) + " bytes)";
}
