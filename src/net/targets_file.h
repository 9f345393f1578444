// Reads the devices an operation acts on from a text file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/op_target.h"

// The targets of `text`; on a fault `error` says what and on which line, and
// the result is empty.
std::vector<op_target> read_targets(std::string_view text, std::string& error);
