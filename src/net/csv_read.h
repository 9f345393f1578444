// Reading CSV as spreadsheets and pelodrix-cli scan write it (RFC 4180):
// fields quoted or not, quotes doubled inside quotes, a quoted field may
// hold commas and line breaks, lines end in LF or CRLF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct csv_record {
    int line = 0;                     // the line the record starts on, from 1
    std::vector<std::string> fields;  // unquoted; unquoted fields trimmed of blanks
};

// Every record of `text`, blank lines left out. False with `error` set
// ("line 4: quote not closed") when the text is no CSV.
bool csv_read(std::string_view text, std::vector<csv_record>& records, std::string& error);

