// Running a program of the system and reading what it prints.
#pragma once

#include <string>

// The whole standard output of `command`, run by the system's shell; false
// when it cannot be run or exits with a failure.
bool command_output(const char* command, std::string& out);
