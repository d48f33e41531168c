// The two file operations that never replace a name: a private file made only
// where nothing is, and a rename that refuses a taken destination. Callers
// branch on the kind (a taken name means "try the next one").
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace ridez_desktop::fsguard {

struct Error {
    enum class Kind {
        Other,
        AlreadyExists,     // something is at the name
        Unsupported,       // the file system or the file does not allow it
        InvalidInput,      // a name or path that is refused as given
        PermissionDenied,  // a staging folder others could enter
        WouldBlock,        // held, locked or changed by someone else: try later
    };
    Kind kind = Kind::Other;
    int code = 0;  // errno of the failed call
    std::string text;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Owns one open descriptor; closes it when dropped.
class File {
  public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    int fd() const { return fd_; }

  protected:
    int fd_ = -1;
};

// A new file open for writing with mode 0600. AlreadyExists when anything is
// at `path` (a link too, dangling or not); other failures carry the system's
// error. Nothing is made on failure.
Result<File> create_private(const std::filesystem::path& path);
// The same with the given mode (less the umask).
Result<File> create_exclusive(const std::filesystem::path& path, unsigned mode);

// Renames `source` to `destination` only when nothing is there:
// AlreadyExists when something is; Unsupported with the text "rename without
// replacing: <system text>" where the file system has no such rename; other
// failures carry the system's error. Both names stay as they were on failure.
Result<void> rename_new(const std::filesystem::path& source,
                        const std::filesystem::path& destination);

}  // namespace ridez_desktop::fsguard
