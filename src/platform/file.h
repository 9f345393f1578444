// Files the core reads (firmware images) and writes, where Linux and
// Windows differ: what a name is, opening only a regular file, its size,
// seeking past 2 GiB, and names in UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

// What a name is, in the bits of a POSIX st_mode & S_IFMT, on both systems.
inline constexpr unsigned FILE_KIND_MASK = 0170000;
inline constexpr unsigned FILE_KIND_SOCKET = 0140000;
inline constexpr unsigned FILE_KIND_REGULAR = 0100000;
inline constexpr unsigned FILE_KIND_BLOCK_DEVICE = 0060000;
inline constexpr unsigned FILE_KIND_DIRECTORY = 0040000;
inline constexpr unsigned FILE_KIND_CHAR_DEVICE = 0020000;
inline constexpr unsigned FILE_KIND_FIFO = 0010000;

// What `name` is, in `kind`, and its size; 0, or -1 with errno set.
int file_kind(const std::string& name, unsigned& kind, std::uint64_t& size);

// Opens `name` for reading in binary when it is a regular file, without
// blocking on what is not one (a FIFO without a writer, a terminal). `kind`
// gets what the name is, `error` the errno of a failed call (0 when the name
// is simply no regular file). nullptr when not opened.
std::FILE* open_regular_file(const std::string& name, unsigned& kind, int& error);

// The size of an open file now; 0, or -1 with errno set.
int file_size(std::FILE* file, std::uint64_t& size);

// Moves to `offset` from the start, past 2 GiB too; 0 or -1.
int file_seek(std::FILE* file, std::uint64_t offset);

// A file name of this program's own texts, which are UTF-8. Windows' C++
// library reads a plain char string in another encoding (and gives UTF-8
// back from string()), so there the bytes are said to be UTF-8.
std::filesystem::path utf8_path(const std::string& utf8);

// Creates or empties `name` and opens it for writing in binary; nullptr with
// errno set when it cannot.
std::FILE* open_for_writing(const std::filesystem::path& name);

// Owns an open file and closes it when it goes; move-only.
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;
