// The backup's model of a photo library: the interface through which the
// engine reaches it, the source keys of library items, the names their files
// are backed up under, the folding of shared-album copies into the user's own
// photos, and the items the ledger merges. Pure computation apart from
// `system`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "backup/ledger.hpp"
#include "photokit.hpp"

namespace ridez_desktop::backup::library {

// Same numbers as photokit::Part.
enum class Slot : std::uint8_t {
    Photo = 0,
    Video = 1,
    PairedVideo = 2,
    AlternatePhoto = 3,
    EditedPhoto = 4,
    EditedVideo = 5,
    EditedPairedVideo = 6,
};

std::string_view word(Slot slot);
// Exact, case counts.
std::optional<Slot> from_word(std::string_view word);
bool is_video(Slot slot);
bool is_edited(Slot slot);
inline Slot slot_of(photokit::Part part) { return static_cast<Slot>(part); }

enum class Access : std::uint8_t { NotDetermined = 0, Denied, Restricted, Limited, Full };
std::string_view access_text(Access access);

inline constexpr std::string_view hidden_album = "apple:hidden";

struct Asset {
    std::optional<std::int64_t> created_ms;
    std::optional<std::int64_t> modified_ms;
    std::optional<std::uint64_t> duration_ms;
    std::optional<photokit::Location> location;
    std::string id;
    std::vector<photokit::Resource> resources;
    std::vector<std::string> albums;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool video = false;
    bool hidden = false;
    bool shared = false;
    bool favorite = false;
    friend bool operator==(const Asset&, const Asset&) = default;
};

struct ExportError {
    struct NeedsNetwork {};
    struct Missing {};
    struct TimedOut {};
    struct Other {
        std::string text;
    };
    std::variant<NeedsNetwork, Missing, TimedOut, Other> kind;
};

// (album key, title), in the library's order.
using AlbumNames = std::vector<std::pair<std::string, std::string>>;

// Shared between threads; all but `access` and `album_names` block.
class Library {
  public:
    virtual ~Library() = default;
    virtual Access access() = 0;
    virtual Access request_access() = 0;
    virtual std::expected<std::vector<Asset>, std::string> assets(bool videos, bool hidden,
                                                                  bool shared) = 0;
    // `size` 0 when unknown; it lengthens the time allowed.
    virtual std::expected<void, ExportError> export_(const std::string& id, Slot slot,
                                                     const std::filesystem::path& destination,
                                                     bool network, std::uint64_t size,
                                                     const std::function<void(double)>& progress) = 0;
    virtual bool render(const std::string& id, const std::filesystem::path& destination) = 0;
    virtual bool render_file(const std::filesystem::path& source,
                             const std::filesystem::path& destination) = 0;
    virtual AlbumNames album_names() = 0;
};

// This computer's photo library, or none.
std::shared_ptr<Library> system();

// "apple:" id ":" slot word; the id may hold ":" (the last one splits).
std::optional<std::pair<std::string, Slot>> parse_key(std::string_view key);
std::string key_of(std::string_view id, Slot slot);

std::vector<ledger::Seen> seen(const std::vector<Asset>& assets);
std::string name(const photokit::Resource& resource, const Asset& asset);
std::string edited(std::string_view stem);
std::map<std::string, std::string> shared_owners(const std::vector<Asset>& assets);
std::vector<Asset> fold_shared(std::vector<Asset> assets, bool keep_shared);

}  // namespace ridez_desktop::backup::library
