/*
 * Turns a set of TFTP options into keyed entries for a window's store, and reads such a set back.
 * Both directions use the same key constants, so a value saved under a key that is later changed
 * reads as its fallback.
 */
#include "app/upload_options.h"

namespace {

constexpr const char* KEY_BLKSIZE = "upload/blksize";
constexpr const char* KEY_WINDOWSIZE = "upload/windowsize";
constexpr const char* KEY_TSIZE = "upload/tsize";
constexpr const char* KEY_RETRIES = "upload/retries";
constexpr const char* KEY_TIMEOUT = "upload/timeout";

}  // namespace

upload_option_entries upload_options_entries(const tftp_settings& s) {
    return {{{KEY_BLKSIZE, s.blksize, false},
             {KEY_WINDOWSIZE, s.windowsize, false},
             {KEY_TSIZE, s.tsize ? 1 : 0, true},
             {KEY_RETRIES, s.retries, false},
             {KEY_TIMEOUT, s.timeout, false}}};
}

tftp_settings upload_options_from(const std::function<int(const char* key, int fallback)>& read) {
    tftp_settings s;
    s.blksize = read(KEY_BLKSIZE, 0);
    s.windowsize = read(KEY_WINDOWSIZE, 0);
    s.tsize = read(KEY_TSIZE, 0) != 0;
    s.retries = read(KEY_RETRIES, 0);
    s.timeout = read(KEY_TIMEOUT, TFTP_ANSWER_TIMEOUT);
    // The set is judged whole: one refused value drops the others too.
    return s.valid() ? s : tftp_settings{};
}
