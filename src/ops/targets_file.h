// Reading a list of devices to act on: what pelodrix-cli scan wrote, in any
// of its formats, or any CSV with a mac and/or ip column.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ops/op_target.h"

// The form is told from the text:
// - a JSON array of objects (scan --format json), or one JSON object per
//   line (scan --format ndjson): each object's "mac" and "ip";
// - CSV whose first record names a column "mac" or "Device MAC" and/or "ip"
//   or "Device IP" (any case): those columns;
// - CSV whose first record names neither, as when grep dropped the heading
//   of scan --format csv: rows of the scan's own columns (with or without
//   --wide), or one MAC or address per line.
// A MAC of all zeros or an empty one is none: the device is named by its
// address then. Blank lines are skipped; a device listed twice (same MAC, or
// same address for one without MAC) is kept once, where it first stood.
// Nothing is returned and `error` names the line ("line 7: invalid MAC
// address") when a record cannot be read.
std::vector<op_target> read_targets(std::string_view text, std::string& error);
