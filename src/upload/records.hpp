// The records the parts of the upload engine hand each other, and the helpers
// that touch the source file. Helpers that read content block and run on the
// blocking pool; the others only look at metadata. The source is only ever
// read; a file that moves under a reader is reported as `Changed`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <variant>

#include "bytes.hpp"
#include "meta.hpp"
#include "package/transfer_error.hpp"
#include "prim/hash.hpp"
#include "secret.hpp"
#include "share/tree.hpp"
#include "upload/photo.hpp"
#include "upload/plan.hpp"
#include "upload/resumable.hpp"

namespace ridez_desktop::upload {

using kovra_ridez_core::prim::Digest;
using kovra_ridez_core::upload::UploadPlan;

// Blocks of whole-file reads other than planning.
inline constexpr std::size_t read_block = 1'048'576;
// Bytes of the file read at a time while planning.
inline constexpr std::size_t plan_block = 4'194'304;

// Called with bytes sent and total; `sent` never passes `total`.
using ProgressFn = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// Size and modification time. Equal when the sizes are and the times are both
// absent or both present and equal to the nanosecond.
struct Stamp {
    struct Time {
        std::int64_t seconds = 0;
        std::uint32_t nanos = 0;
        friend bool operator==(const Time&, const Time&) = default;
    };
    std::uint64_t size = 0;
    std::optional<Time> modified;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// The file's stamp, following symbolic links; `Message` "upload.read" when
// its metadata cannot be read.
TransferResult<Stamp> stamp(const std::filesystem::path& path);

// The local file as read at the start.
struct Source {
    std::filesystem::path path;
    std::string name;
    Stamp stamp;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;  // 0 without a time or before 1970

    // `name`, else the path's last component, must be UTF-8 and a safe drive
    // name (`BadName`, checked before the file is looked at); the file must be
    // readable (`Message` "upload.read") and regular, links followed
    // (`Message` "upload.only_files").
    static TransferResult<Source> read(const std::filesystem::path& path,
                                       const std::optional<std::string>& name);
    // `Changed` unless the file's stamp still equals the one read at the start.
    TransferResult<void> unchanged() const;
};

// A file planned in one pass before its upload starts. The key is wiped with
// the record.
struct Planned {
    Bytes plan;  // "QELU"
    Id version{};
    Key content_key;
    Stamp stamp;
    Digest sha256{};

    // Blocking. Stamps, plans under a fresh version id and content key, stamps
    // again: `Changed` when the two stamps differ; `Api` with the core error
    // without random bytes; the errors of `plan`.
    static TransferResult<Planned> read(const std::filesystem::path& path,
                                        std::stop_token stop = {});
    // Blocking. A fresh stamp equal to the planned one; false on any failure.
    bool still(const std::filesystem::path& path) const;
    // The keyed fingerprint of the content under the account's fingerprint
    // key, which is wiped before returning.
    std::array<std::uint8_t, 32> fingerprint(const Key& account_key) const;
};

// Where an upload goes.
struct NewNode {
    Id parent{};
    friend bool operator==(const NewNode&, const NewNode&) = default;
};
struct NewVersion {
    std::uint64_t change = 0;  // the node's change number in the local index
    std::optional<kovra_ridez_core::meta::Metadata>
        metadata;  // none only for a lost node on resume
    Id node{};
    Id base{};
    Key node_key;  // wiped with the record
    friend bool operator==(const NewVersion&, const NewVersion&) = default;
};
using Target = std::variant<NewNode, NewVersion>;

// The key material of one round; both keys are wiped with it.
struct Keys {
    Id node{};
    Id version{};
    Id meta_version{};
    Key node_key;
    Key content_key;
};

// The end of a round that reached the server's answer. A round without one
// means the server forgot the upload.
struct Uploaded {
    Id node{};  // already in the local index or the shared tree
    friend bool operator==(const Uploaded&, const Uploaded&) = default;
};
struct Conflict {
    Id parent{};  // the node's current version is no longer the base
    friend bool operator==(const Conflict&, const Conflict&) = default;
};
using Finished = std::variant<Uploaded, Conflict>;

// What a caller adds to an upload.
struct Options {
    std::optional<std::string> name;          // the new node's name (new nodes only)
    UploadJournal* journal = nullptr;         // where the resumable state is kept
    std::shared_ptr<share::SharedTree> tree;  // a shared folder, else the own drive
    std::optional<Planned> planned;           // planned ahead; used while it still fits
    std::optional<photo::PhotoFacts> facts;
    // Set by the engine when an upload ended because the server said it was
    // no longer open ("not_open") and the node's versions did not hold the
    // upload's.
    bool not_open = false;

    // "/v1/shares/{share id}" with a tree, else "/v1".
    std::string base() const;
};

// Blocking. Plans the file of `size` bytes in blocks of 1 MiB: `TooLarge`
// above the plan limit (before reading), `Message` "upload.read" when it
// cannot be opened or read, `Changed` when it holds more or fewer bytes than
// `size` or no nonce can be drawn, `Message` "upload.read_stopped" on a stop
// request.
TransferResult<UploadPlan> plan(const std::filesystem::path& path, std::uint64_t size,
                                const Key& content_key, const Id& version,
                                std::stop_token stop = {});

// Blocking. Exactly `length` bytes from `offset`, the file opened anew:
// `Message` "upload.read" when it cannot be opened or seeked, `Changed` when
// it ends early or a read fails.
TransferResult<Bytes> read_part(const std::filesystem::path& path, std::uint64_t offset,
                                std::uint64_t length);
// Blocking. Part `span` of the file into `part`, laid out for
// `UploadPlan::seal_part_in_place`: chunk k's plain bytes at k ×
// `stream::sealed_chunk_size`; the room for the tags is left as it is.
// `Changed` as well when `part` is not the part's sealed length; otherwise
// errors as `read_part`.
TransferResult<void> read_part_into(const std::filesystem::path& path,
                                    const kovra_ridez_core::upload::PartSpan& span,
                                    std::span<std::uint8_t> part);

// Blocking. The SHA-256 of an open file from its position to its end.
std::expected<Digest, std::error_code> sha256_reader(int fd);
// Blocking. The SHA-256 of a file's content; none when it cannot be opened or
// read.
std::optional<Digest> sha256_of(const std::filesystem::path& path);

// True when the error says the server no longer has the upload: a 409 with
// "expired", "not_open", "cancelled" or "version_exists", or a 404 without a
// code or with "not_found". Only answers of the signed upload endpoints may be
// read this way.
bool upload_gone(const TransferError& error);

}  // namespace ridez_desktop::upload
