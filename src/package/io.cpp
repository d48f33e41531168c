/*
 * Wraps POSIX descriptor calls so that a failed call comes back as an IoError whose kind callers
 * can branch on. System codes, errno and most errors of the guarded file layer go through one
 * mapping. The exact reads and full writes loop over short transfers and interrupted calls, while
 * the plain read hands a short count to its caller.
 */
#include "package/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "crash.hpp"

namespace ridez_desktop::package {

IoError IoError::from(std::error_code code) {
    const Kind kind = code == std::errc::no_such_file_or_directory ? Kind::NotFound
                      : code == std::errc::operation_would_block   ? Kind::WouldBlock
                      : code == std::errc::file_exists             ? Kind::AlreadyExists
                                                                   : Kind::Other;
    return {kind, code.message()};
}

// Call it straight after the failure, since another library call may overwrite errno.
IoError IoError::last() {
    return from(std::error_code(errno, std::generic_category()));
}

IoError IoError::from(const fsguard::Error& error) {
    // Tested before the code, because the mapping of system codes has no Unsupported and would
    // give Other.
    if (error.kind == fsguard::Error::Kind::Unsupported) return {Kind::Unsupported, error.text};
    if (error.code != 0) return from(std::error_code(error.code, std::generic_category()));
    const Kind kind = error.kind == fsguard::Error::Kind::AlreadyExists ? Kind::AlreadyExists
                      : error.kind == fsguard::Error::Kind::WouldBlock  ? Kind::WouldBlock
                                                                         : Kind::Other;
    return {kind, error.text};
}

IoResult<File> File::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last());
    return File(fd);
}

IoResult<File> File::create_new(const std::filesystem::path& path, unsigned mode) {
    auto file = fsguard::create_exclusive(path, mode);
    if (!file) return std::unexpected(IoError::from(file.error()));
    return File(std::move(*file));
}

IoResult<std::uint64_t> File::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::last());
    return static_cast<std::uint64_t>(st.st_size);
}

IoResult<std::size_t> File::read(std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t n = ::read(fd_, out.data(), out.size());
        // Fewer bytes than asked for is not the end of the file; only 0 for a non-empty span is.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(IoError::last());
    }
}

IoResult<bool> File::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        // off_t is signed, so a position beyond its range counts as past the end instead of
        // turning negative in the cast.
        if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) return false;
        const ssize_t n =
            ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last());
        }
        // Asking for 100 bytes at offset 50 of a 120-byte file reads 70, then 0, and gives false.
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

IoResult<void> File::write_all(std::span<const std::uint8_t> bytes) {
    // A non-zero result is taken as an errno value and fails the write before any byte goes out.
    if (const int e = kovra_ridez_core::crash::write_point("file write"))
        return std::unexpected(IoError::from(std::error_code(e, std::generic_category())));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Leaves the descriptor's current position where it was, unlike write_all, which advances it.
IoResult<void> File::write_all_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (const int e = kovra_ridez_core::crash::write_point("file write"))
        return std::unexpected(IoError::from(std::error_code(e, std::generic_category())));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

IoResult<std::uint64_t> File::position() const {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return std::unexpected(IoError::last());
    return static_cast<std::uint64_t>(at);
}

IoResult<void> File::close() {
    // The descriptor is given up before closing, so a second call does nothing. Linux releases it
    // even when close is interrupted, hence EINTR counts as closed and is not retried.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::last());
    return {};
}

}  // namespace ridez_desktop::package
