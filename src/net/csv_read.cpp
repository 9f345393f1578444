#include "net/csv_read.h"

#include "net/device_text.h"

namespace {

// Reads records one after another, keeping its place and the line it is on.
class csv_reader {
public:
    csv_reader(std::string_view text, std::string& error) : text_(text), n_(text.size()), error_(error) {}
    bool done() const { return i_ >= n_; }
    // The next record; `blank` when it holds nothing but blanks and nothing
    // was quoted. False with the error.
    bool record(csv_record& rec, bool& blank);

private:
    // A quoted field, from its opening quote: up to the closing quote, ""
    // standing for one quote.
    bool quoted(std::string& field);
    // At a separator, a line's end or the text's.
    bool at_field_end() const {
        return i_ >= n_ || text_[i_] == ',' || text_[i_] == '\n' ||
               (text_[i_] == '\r' && (i_ + 1 >= n_ || text_[i_ + 1] == '\n'));
    }
    bool fail(int line, const char* what) {
        error_ = "line " + std::to_string(line) + ": " + what;
        return false;
    }

    std::string_view text_;
    const std::size_t n_;
    std::string& error_;
    std::size_t i_ = 0;
    int line_ = 1;
};

bool csv_reader::quoted(std::string& field) {
    field.clear();
    const int opened = line_;
    ++i_;
    for (;;) {
        if (i_ >= n_) return fail(opened, "quote not closed");
        if (text_[i_] == '"') {
            if (i_ + 1 < n_ && text_[i_ + 1] == '"') {
                field += '"';
                i_ += 2;
                continue;
            }
            ++i_;
            break;
        }
        if (text_[i_] == '\n') ++line_;
        field += text_[i_++];
    }
    // Only blanks may stand between the closing quote and the separator.
    while (i_ < n_ && (text_[i_] == ' ' || text_[i_] == '\t')) ++i_;
    if (i_ < n_ && text_[i_] != ',' && text_[i_] != '\n' && text_[i_] != '\r')
        return fail(line_, "text after a closing quote");
    return true;
}

bool csv_reader::record(csv_record& rec, bool& blank) {
    rec.line = line_;
    blank = true;
    std::string field;
    bool was_quoted = false;
    for (;;) {
        if (i_ < n_ && text_[i_] == '"' && trim_blanks(field).empty() && !was_quoted) {
            was_quoted = true;
            blank = false;
            if (!quoted(field)) return false;
            continue;
        }
        if (at_field_end()) {
            std::string value = was_quoted ? field : std::string(trim_blanks(field));
            if (!value.empty()) blank = false;
            rec.fields.push_back(std::move(value));
            field.clear();
            was_quoted = false;
            if (i_ < n_ && text_[i_] == ',') {
                blank = false;
                ++i_;
                continue;
            }
            if (i_ < n_ && text_[i_] == '\r') ++i_;
            if (i_ < n_) ++i_;  // the line feed
            ++line_;
            return true;
        }
        if (was_quoted) return fail(line_, "text after a closing quote");
        field += text_[i_++];
    }
}

}  // namespace

bool csv_read(std::string_view text, std::vector<csv_record>& records, std::string& error) {
    records.clear();
    // A file saved by a spreadsheet may start with a byte order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    csv_reader reader(text, error);
    while (!reader.done()) {
        csv_record rec;
        bool blank = true;
        if (!reader.record(rec, blank)) return false;
        if (!blank) records.push_back(std::move(rec));
    }
    return true;
}
