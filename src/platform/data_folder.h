// Where this program keeps what it remembers for the user between runs.
#pragma once

#include <string>

// The per-user data folder of this program (UTF-8), from the environment;
// empty when the environment names none.
std::string data_folder();
// How data_folder() is found, for a user: "$XDG_DATA_HOME/pelodrix, else
// ~/.local/share/pelodrix" or "%LOCALAPPDATA%\pelodrix".
const char* data_folder_rule();
// Why there is no folder, when data_folder() is empty.
const char* data_folder_missing();
