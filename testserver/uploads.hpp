// The server side of uploads: opening an upload, handing out presigned part
// URLs on this server's own origin, taking the sealed parts on disk, and
// completing the upload into a node or a new version. It checks what it is
// sent as a real server would: part sizes and counts, the signed manifest
// against the account's identity key and the calling device's key, and a
// completion body written compactly with its members in byte order.
// Everything but the disk writes runs under the state's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "state.hpp"

namespace ridez_testserver::uploads {

inline constexpr std::uint64_t part_plain = 8'388'608;
inline constexpr std::uint64_t chunk_plain = 4'194'304;
inline constexpr std::uint64_t tag = 16;
inline constexpr std::uint64_t part_sealed = part_plain + 2 * tag;
inline constexpr std::uint32_t max_parts = 10'000;
inline constexpr std::uint64_t max_small = 16'777'216;

// The number of content parts of a declared (sealed) content size; none when
// no content seals to exactly that size.
std::optional<std::uint32_t> parts_of(std::uint64_t declared);

struct Object {
    std::uint64_t size = 0;  // declared, sealed
    std::uint32_t parts = 1;
    std::set<std::uint32_t> held;
};

struct Upload {
    std::string id;
    std::string account;  // username
    std::string share;    // the share it goes into (base64url id); empty for the own drive
    std::string node;
    std::string version;
    std::optional<std::string> parent;                        // a new node; none for a new version
    std::map<std::string, Object> objects;                    // by role name
    std::vector<std::pair<std::string, std::uint32_t>> puts;  // every part taken, in order
    std::optional<std::string> gone_code;                     // answered as 409 with this code
    bool completed = false;
};

// Switches of the tests.
struct Switches {
    std::uint32_t url_batch = 50;  // URLs per answer
    int refuse_count = 0;
    int refuse_status = 0;
    std::optional<std::uint32_t> refuse_retry_after;
    int cut_count = 0;
    int renew_count = 0;
    int mismatch_count = 0;
    std::optional<std::uint32_t> only_part;  // the switches above hit only this part number
};

// A completed version's stored record.
struct Version {
    std::string node;
    nlohmann::json record;     // manifest, keys, metadata, files
    std::uint64_t stored = 0;  // order of storing, set by `Desk::keep`
};

// What a version record answer and its object are made to be instead of
// what was stored, for the tests of a download's checks.
struct Tamper {
    std::optional<std::string> record_of;       // the whole record of another version
    std::optional<std::string> manifest_of;     // the manifest of another version
    std::optional<std::string> manifest;        // this manifest text
    std::optional<std::string> share;           // this share named as vouching for it
    std::optional<std::string> content_key_of;  // the content key of another version
    std::optional<std::string> metadata_of;     // the sealed metadata of another version
    std::uint64_t truncate = 0;                 // bytes cut off the object's end
    std::uint64_t extend = 0;                   // bytes added after the object
    std::optional<std::pair<std::uint64_t, std::uint64_t>> swap_chunks;  // sealed chunks swapped
    int status = 200;                                                    // of the object's answer
    // How the next `range_lies` answers to a Range request of the object lie:
    // "whole" (200 with the whole object), "total" (Content-Range names
    // `range_total`) or "long" (`range_extra` bytes more than the range).
    std::string range_lie;
    int range_lies = 0;
    std::optional<std::uint64_t> range_total;  // the object's size plus 16 when none
    std::uint64_t range_extra = 1;
};

// Requests of one kind being served now, and the most served at once since
// the last reset.
class Gauge {
  public:
    // Counts one request in until the returned hold is dropped.
    std::shared_ptr<void> hold();
    std::uint32_t most() const { return most_.load(); }
    // The most starts over from the requests being served now.
    void reset() { most_.store(now_.load()); }

  private:
    std::atomic<std::uint32_t> now_{0};
    std::atomic<std::uint32_t> most_{0};
};

class Desk {
  public:
    // Keeps part bytes under `dir`.
    explicit Desk(std::filesystem::path dir);

    std::filesystem::path dir() const { return dir_; }
    std::map<std::string, Upload> uploads;  // by id
    // token -> upload, role, part number
    std::map<std::string, std::tuple<std::string, std::string, std::uint32_t>> tokens;
    std::map<std::string, Version> versions;  // by version id
    Switches switches;
    std::map<std::string, Tamper> tampered;        // by version id
    std::map<std::string, std::string> downloads;  // presigned object token -> version id
    std::map<std::string, std::string> thumbs;     // presigned thumbnail token -> version id
    // Part PUTs and object GETs in flight, for "/test/meter"; counted apart
    // from the lock, which a transfer does not hold while its bytes move.
    Gauge part_puts;
    Gauge object_gets;
    // Every part taken, of every upload, in order: upload, role, number.
    std::vector<std::tuple<std::string, std::string, std::uint32_t>> put_log;

    // Stores a version under its id, after every version stored before it.
    void keep(const std::string& id, Version version);
    // The ids of a node's versions, newest first, the order the server lists them in.
    std::vector<std::string> versions_of(const std::string& node) const;
    // The bytes the account stores: the size of every version of its tree's
    // nodes, those in the trash too, until a node is deleted for good.
    std::uint64_t used_by(const Account& a) const;

    // The file of one part of an upload.
    std::filesystem::path part_file(const std::string& upload, const std::string& role,
                                    std::uint32_t n) const;
    // Removes an upload with its tokens and its part files.
    void drop(const std::string& upload);
    // Takes an upload in under its id, unless one has that id already.
    Upload& open(Upload up);
    // Whether an upload kept here, open or completed, carries this version.
    bool version_in_use(const std::string& version) const {
        return upload_versions_.contains(version);
    }

  private:
    std::filesystem::path dir_;
    std::uint64_t stored_ = 0;
    // The versions of `uploads`, looked up at every new upload: a walk over
    // every upload ever kept made a long fill slower with each file.
    std::multiset<std::string> upload_versions_;
};

// A UUID text as its 16 bytes.
std::optional<kovra_ridez_core::Id> uuid_bytes(std::string text);

// The manifest `record` of the given kind when the account's identity and the
// calling `device` (its key, base64url) both signed it for this account, and
// the account's device chain lists that key under the manifest's device id.
std::optional<kovra_ridez_core::manifest::Manifest> signed_manifest(
    const Account& a, const std::string& device, kovra_ridez_core::ByteView record,
    kovra_ridez_core::manifest::Kind kind);

// A folder for part bytes that belongs to this process; folders left behind
// by test servers that were killed are removed first.
std::filesystem::path scratch_dir();

}  // namespace ridez_testserver::uploads
