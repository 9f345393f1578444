#include "platform/file.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

// What the C runtime's st_mode says, in the kinds both systems share. The
// runtime knows regular files, directories, character devices (NUL, the
// console) and pipes.
unsigned kind_of(unsigned short mode) {
    switch (mode & _S_IFMT) {
        case _S_IFREG: return FILE_KIND_REGULAR;
        case _S_IFDIR: return FILE_KIND_DIRECTORY;
        case _S_IFCHR: return FILE_KIND_CHAR_DEVICE;
        case _S_IFIFO: return FILE_KIND_FIFO;
        default: return 0;
    }
}

}  // namespace

int file_kind(const std::string& name, unsigned& kind, std::uint64_t& size) {
    struct _stat64 st {};
    if (::_stat64(name.c_str(), &st) != 0) return -1;
    kind = kind_of(st.st_mode);
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

std::FILE* open_regular_file(const std::string& name, unsigned& kind, int& error) {
    // What the name is comes first: opening a device (a serial port, the
    // console) could block, and a directory cannot be opened for reading.
    // "N": the handle is not inherited by child processes.
    std::uint64_t size = 0;
    if (file_kind(name, kind, size) != 0) {
        error = errno;
        return nullptr;
    }
    if (kind != FILE_KIND_REGULAR) return nullptr;
    std::FILE* file = std::fopen(name.c_str(), "rbN");
    if (file == nullptr) {
        error = errno;
        return nullptr;
    }
    // The name may have been replaced in between: what was opened counts.
    struct _stat64 st {};
    if (::_fstat64(::_fileno(file), &st) != 0) {
        error = errno;
        std::fclose(file);
        return nullptr;
    }
    kind = kind_of(st.st_mode);
    if (kind != FILE_KIND_REGULAR) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

int file_size(std::FILE* file, std::uint64_t& size) {
    struct _stat64 st {};
    if (::_fstat64(::_fileno(file), &st) != 0) return -1;
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

int file_seek(std::FILE* file, std::uint64_t offset) {
    return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
}

std::filesystem::path utf8_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::FILE* open_for_writing(const std::filesystem::path& name) { return ::_wfopen(name.c_str(), L"wb"); }
