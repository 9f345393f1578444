// The upload's TFTP options as a window remembers them from one run to the
// next, each under its name in the window's own store (the settings file,
// the registry): what a store gives back is read here, and taken only when
// it is a valid set, else the plain transfer.
#pragma once

#include <array>
#include <functional>

#include "net/tftp_upload.h"

struct upload_option_entry {
    const char* key;  // "upload/blksize" ...
    int value;
    bool flag;  // a yes/no the store may keep as such
};

using upload_option_entries = std::array<upload_option_entry, 5>;

// Each option with its name and value, to be stored.
upload_option_entries upload_options_entries(const tftp_settings& settings);

// The options from a store: `read(key, fallback)` gives the stored value or
// the fallback when none is stored. A set that is out of range (a damaged
// or hand-edited store) gives the plain transfer, so that an upload can
// always start.
tftp_settings upload_options_from(const std::function<int(const char* key, int fallback)>& read);
