// Reading a photo library for the backup: plain records of its assets and
// albums, and the export of one file of an asset, over a `Backend` that gives
// what the system's photo framework gives. Everything the framework leaves to
// its caller (the access mapping and gate, which assets and files count, the
// location, duration and date rules, album keys and the export's waiting) is
// done here once, whatever the backend. Every function blocks; the backup
// calls them from worker threads only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ridez_desktop::lanes {
class Clock;
}

namespace photokit {

enum class Access : std::uint8_t { NotDetermined = 0, Denied = 1, Restricted = 2, Limited = 3, Full = 4 };

// Which file of an asset a resource is.
enum class Part : std::uint8_t {
    Photo = 0,
    Video = 1,
    PairedVideo = 2,
    AlternatePhoto = 3,
    EditedPhoto = 4,
    EditedVideo = 5,
    EditedPairedVideo = 6,
};

struct Resource {
    std::optional<std::uint64_t> size;
    std::string name;
    Part part = Part::Photo;
    friend bool operator==(const Resource&, const Resource&) = default;
};

struct Location {
    double latitude = 0;
    double longitude = 0;
    friend bool operator==(const Location&, const Location&) = default;
};

struct Asset {
    std::optional<std::int64_t> created_ms;
    std::optional<std::int64_t> modified_ms;
    std::optional<std::uint64_t> duration_ms;  // videos only
    std::optional<Location> location;
    std::string id;
    std::vector<Resource> resources;  // never empty
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool video = false;
    bool hidden = false;
    bool shared = false;
    bool favorite = false;
    friend bool operator==(const Asset&, const Asset&) = default;
};

struct Album {
    std::string key;  // "apple:" + cloud id, else "apple:" + local id
    std::string name;
    std::vector<std::string> assets;
    bool shared = false;
    friend bool operator==(const Album&, const Album&) = default;
};

struct Export {
    enum class Kind : std::uint8_t { Written, NeedsNetwork, Missing, TimedOut, Other };
    Kind kind = Kind::Written;
    std::string text;  // Other only
    friend bool operator==(const Export&, const Export&) = default;
};

// The framework's own values, before any rule of this library.
namespace raw {

inline constexpr unsigned user_library = 1;
inline constexpr unsigned cloud_shared = 2;
inline constexpr unsigned synced = 4;

inline constexpr int image = 1;
inline constexpr int video = 2;

inline constexpr int regular_album = 2;
inline constexpr int cloud_shared_album = 101;

struct Resource {
    int type = 0;  // 1 photo, 2 video, 4 alternate, 5 full-size photo, 6 full-size video,
                   // 9 paired video, 10 full-size paired video; others not backed up
    std::string filename;
    std::optional<std::uint64_t> file_size;
};

struct Asset {
    std::string local_id;
    int media_type = image;
    std::optional<double> created_s;  // seconds since the epoch
    std::optional<double> modified_s;
    double duration_s = 0;
    std::optional<std::pair<double, double>> coordinate;  // latitude, longitude
    std::uint64_t pixel_width = 0;
    std::uint64_t pixel_height = 0;
    bool hidden = false;
    unsigned source_type = user_library;
    bool favorite = false;
    std::vector<Resource> resources;
};

struct Album {
    std::string local_id;
    std::optional<std::string> title;
    std::vector<std::string> assets;  // local ids
};

// Error domain and code; none on success.
using Finish = std::optional<std::pair<std::string, long>>;

struct Handlers {
    std::function<void(double)> progress;
    std::function<void(std::span<const std::uint8_t>)> data;
    std::function<void(Finish)> finished;
};

}  // namespace raw

// What a photo library gives. Calls may come from several threads at once.
class Backend {
  public:
    virtual ~Backend() = default;

    // 0 not determined, 1 restricted, 2 denied, 3 authorized, 4 limited.
    virtual long authorization_status() = 0;
    // Asks the user; `answer` gets the status at most once, from any thread.
    virtual void request_authorization(std::function<void(long)> answer) = 0;

    virtual std::vector<raw::Asset> fetch_assets(bool hidden, unsigned source_types) = 0;
    virtual std::vector<raw::Album> fetch_albums(int subtype, bool hidden,
                                                 unsigned source_types) = 0;
    // Local id to cloud id, for the albums that have one.
    virtual std::map<std::string, std::string> cloud_ids(const std::vector<std::string>& local_ids) = 0;
    // Hidden assets included.
    virtual std::optional<raw::Asset> find_asset(const std::string& local_id,
                                                 unsigned source_types) = 0;

    // Starts streaming resource `index` of the asset; the handlers are called
    // on the backend's threads and dropped once the request is over. Gives
    // the request's number for `cancel_request`.
    virtual std::uint64_t request_data(const std::string& local_id, std::size_t index,
                                       bool network, raw::Handlers handlers) = 0;
    virtual void cancel_request(std::uint64_t request) = 0;

    virtual bool render(const std::string& local_id, const std::filesystem::path& destination,
                        std::uint32_t size) = 0;
    virtual bool render_file(const std::filesystem::path& source,
                             const std::filesystem::path& destination, std::uint32_t size) = 0;
};

// The rules above the framework, exposed for their tests.
Access access_of(long status);
std::optional<Part> part_of(int resource_type);
std::optional<Location> location_of(const std::optional<std::pair<double, double>>& coordinate);
std::optional<std::int64_t> ms_of_date(const std::optional<double>& seconds);
std::optional<std::uint64_t> duration_of(bool video, double seconds);

Access access(Backend& backend);
// Waits at most 600 s of `clock` for the user's answer; not determined after.
Access request_access(Backend& backend, ridez_desktop::lanes::Clock& clock);
std::vector<Album> albums(Backend& backend, bool hidden, bool shared);
std::vector<Asset> assets(Backend& backend, bool videos, bool hidden, bool shared);
// Writes the asset's first resource of `part` to `destination` (mode 0600),
// giving up after `stall_ms` without progress or data or `total_ms` in all;
// leaves no file unless Written.
Export export_(Backend& backend, ridez_desktop::lanes::Clock& clock, const std::string& id,
               Part part, const std::filesystem::path& destination, bool network,
               std::uint64_t stall_ms, std::uint64_t total_ms,
               const std::function<void(double)>& progress);
bool render(Backend& backend, const std::string& id, const std::filesystem::path& destination,
            std::uint32_t size);
bool render_file(Backend& backend, const std::filesystem::path& source,
                 const std::filesystem::path& destination, std::uint32_t size);

}  // namespace photokit
