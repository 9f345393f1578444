// The site memory file's text: a JSON document that marks itself as this
// program's, by a version, and holds each site's devices in order.
//
//   {"pelodrix_site_memory": 1,
//    "sites": {"10.71.1.0/24": [{"iface": ..., "ifname": ..., "ip": ...,
//                                "last_seen": ..., "mac": ..., "name": ...,
//                                "type": ...}, ...], ...}}
//
// Written and read without a document tree in between: at a site of 50,000
// devices the tree cost more than the scan's listening.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "diag/site_memory.h"

using site_map = std::map<std::string, std::vector<site_record>>;

// The file's text, indented by one blank a level, keys in byte order, a
// newline at the end: the same bytes as nlohmann::json's dump(1) of the
// document. A text that is not UTF-8 has its bad bytes as U+FFFD.
std::string site_json_text(const site_map& sites);

// The sites of a file's text. Throws std::runtime_error, saying why, when
// the text is not JSON, not a memory file of this version, or a device lacks
// a field or has one of another kind. Members it does not know are skipped.
site_map site_json_read(std::string_view text);
