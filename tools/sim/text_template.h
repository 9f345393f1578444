// The texts a simulated device reports, written on the command line.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// Reads a text template into the bytes of one device's text:
//   \xHH  the byte HH (two hex digits), so any byte can be sent
//   \\    a backslash        \n \t  line feed, tab
//   %n    the device's number          %%  a percent sign
// Any other % stays as it is. Returns false with `error` set on a bad escape.
bool expand_template(std::string_view templ, unsigned number, std::string& out, std::string& error);

}  // namespace sim
