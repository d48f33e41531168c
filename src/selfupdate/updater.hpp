// The self-updater on Linux: reads the update manifest over https, compares
// versions, downloads the package (the program's executable file) and puts it
// in place of the running executable once its minisign signature verifies
// against the built-in key and names the announced version.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "net/http.hpp"

namespace ridez_desktop::selfupdate {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;

inline constexpr std::string_view linux_target = "linux-x86_64";

enum class ErrorKind {
    Network,     // no connection, a time-out, a cut transfer, a package refused by status
    Manifest,    // no usable manifest, a bad version text or address
    NoPackage,   // no entry for this platform
    Signature,   // undecodable, not verifying, or naming no or another version
    Permission,  // a file operation refused for lack of permission
    Insecure,    // an address that is not https
    Other,       // everything else; `text` says what
};

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string text;
};

struct Config {
    std::string endpoint;         // the manifest's https address
    std::string public_key;       // base64 of the minisign key file
    std::string current_version;  // semantic version of the running program
    std::string target{linux_target};
    std::filesystem::path executable;  // the file that an install replaces
    std::shared_ptr<net::Transport> transport;
};

// One newer version as the manifest describes it.
struct Record {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> notes_en;  // "notes_en" of the manifest, when a text
    std::string url;
    std::string signature;  // base64 of the signature file
    std::optional<std::uint64_t> download_timeout_ms;
};

// Semantic-version order; nothing when either text is not a semantic version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

class Updater {
  public:
    // Insecure for an endpoint that is not https, Other for none at all.
    static std::expected<Updater, Error> make(Config config, std::uint32_t timeout_ms);

    // A record when the manifest announces a greater version than the running
    // one, nothing when it does not.
    std::expected<std::optional<Record>, Error> check(std::stop_token stop = {}) const;

    // Called with each piece's length and the size the server announced.
    using Progress = std::function<void(std::size_t piece, std::optional<std::uint64_t> total)>;
    std::expected<Bytes, Error> download(const Record& record, const Progress& progress,
                                         std::stop_token stop = {}) const;

    // Verifies the package against the key and the record's version, then
    // writes it beside the executable, syncs it and renames it over. The old
    // file stays when any step fails.
    std::expected<void, Error> install(const Record& record, ByteView package) const;

    const Config& config() const { return config_; }

  private:
    explicit Updater(Config config, std::uint32_t timeout_ms)
        : config_(std::move(config)), timeout_ms_(timeout_ms) {}
    Config config_;
    std::uint32_t timeout_ms_;
};

// Whether the executable at `path` can be replaced in place.
enum class Placement : std::uint8_t { Writable = 0, NotWritable = 1, NotAnApp = 2 };

// Not an app unless `path` is a regular file owned by this process's user;
// writable when the probe file ".kovra-drive-update-{pid}" can be made new in
// its folder (it is deleted at once).
Placement placement(const std::filesystem::path& path);

// The running program's file, read once at the first call: after an install
// renames over it the kernel's link names a deleted file. Empty when unknown.
const std::filesystem::path& running_executable();

}  // namespace ridez_desktop::selfupdate
