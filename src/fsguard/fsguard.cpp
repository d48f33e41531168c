/*
 * Wraps open and renameat2 so that a taken name comes back as an error instead of being
 * overwritten. Failures pass through system_error, which sorts EEXIST from the rest, except that
 * rename_new first singles out the codes that mean the rename itself is unavailable. A new
 * descriptor goes straight into a File, which then closes it.
 */
#include "fsguard/fsguard.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "crash.hpp"

namespace ridez_desktop::fsguard {

namespace {

std::string system_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

Error system_error(int code) {
    const auto kind = code == EEXIST ? Error::Kind::AlreadyExists : Error::Kind::Other;
    return Error{kind, code, system_text(code)};
}

// EINVAL is how the kernel refuses a flag the file system does not support; ENOSYS means the call
// itself is absent.
bool rename_unsupported(int code) {
    // ENOTSUP and EOPNOTSUPP are one value on Linux, two elsewhere.
    return code == EINVAL || code == ENOTSUP || code == ENOSYS || code == EOPNOTSUPP;
}

}  // namespace

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // The exchange leaves `other` at -1, so the descriptor keeps a single owner.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Result<File> create_private(const std::filesystem::path& path) {
    return create_exclusive(path, 0600);
}

Result<File> create_exclusive(const std::filesystem::path& path, unsigned mode) {
    // O_EXCL with O_CREAT also refuses a link at the name, wherever it points.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(system_error(errno));
    return File(fd);
}

Result<void> rename_new(const std::filesystem::path& source,
                        const std::filesystem::path& destination) {
    kovra_ridez_core::crash::point("guarded rename");
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // Saved first, since building the strings below may change errno.
    const int code = errno;
    if (rename_unsupported(code))
        return std::unexpected(Error{Error::Kind::Unsupported, code,
                                     "rename without replacing: " + system_text(code)});
    return std::unexpected(system_error(code));
}

}  // namespace ridez_desktop::fsguard
