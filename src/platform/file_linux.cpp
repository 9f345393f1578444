#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

static_assert(FILE_KIND_MASK == S_IFMT && FILE_KIND_SOCKET == S_IFSOCK && FILE_KIND_REGULAR == S_IFREG);
static_assert(FILE_KIND_BLOCK_DEVICE == S_IFBLK && FILE_KIND_DIRECTORY == S_IFDIR);
static_assert(FILE_KIND_CHAR_DEVICE == S_IFCHR && FILE_KIND_FIFO == S_IFIFO);

int file_kind(const std::string& name, unsigned& kind, std::uint64_t& size) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return -1;
    kind = st.st_mode & S_IFMT;
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

std::FILE* open_regular_file(const std::string& name, unsigned& kind, int& error) {
    // Opening does not block (a FIFO without a writer, a terminal, a device
    // waiting for a carrier would hold the caller for ever), and only a
    // regular file is read: a FIFO, device or socket could block in a read or
    // never end, and a directory cannot be read.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    kind = st.st_mode & S_IFMT;
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Reads of a regular file never wait; the flag goes so that stdio sees
    // the file as any other.
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* file = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : ::fdopen(fd, "rb");
    if (file == nullptr) {
        error = errno;
        ::close(fd);
    }
    return file;
}

int file_size(std::FILE* file, std::uint64_t& size) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0) return -1;
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

int file_seek(std::FILE* file, std::uint64_t offset) { return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET); }

std::filesystem::path utf8_path(const std::string& utf8) { return std::filesystem::path(utf8); }

std::FILE* open_for_writing(const std::filesystem::path& name) { return std::fopen(name.c_str(), "wb"); }
