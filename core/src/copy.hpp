// Copies of a stored file version into another tree without moving its
// content: the keys are wrapped anew for a new node, the metadata is sealed
// again and a restore manifest signed by the copier points at the stored stream.
#pragma once

#include <optional>
#include <string>

#include "bytes.hpp"
#include "error.hpp"
#include "fingerprint.hpp"
#include "manifest.hpp"
#include "meta.hpp"
#include "secret.hpp"
#include "tree.hpp"
#include "wrap.hpp"

namespace kovra_ridez_core::copy {

// The version to copy, as its holder has verified and opened it.
struct CopySource {
    Id node{};
    Key node_key;
    std::optional<Id> share;
    manifest::Manifest manifest;
    Bytes content_key;  // wrapped, as stored
    meta::Metadata metadata;
    std::optional<Bytes> preview_key;  // wrapped, as stored
    std::optional<Bytes> thumb_key;    // wrapped, as stored
};

struct CopyTarget {
    Id parent{};
    Key parent_key;
    Id owner{};  // the account that owns the target tree
    std::optional<Id> share;
};

struct CopySigner {
    const manifest::SigningIdentity& identity;
    const manifest::SigningIdentity& device;
    Id account{};
    Id device_id{};
    std::uint64_t time_ms = 0;
    std::optional<Key> fingerprint_key;
};

struct CopyOutContext {
    Id family{};
    Id share{};  // the space's share
    Id owner{};  // the account that owns the space's tree
};

struct Request {
    std::string path;
    std::string body;
    std::string method;
};

struct FileCopy {
    Bytes metadata;  // sealed under the new node key
    Id node{};
    Id parent{};
    Id version{};
    Id meta_version{};
    wrap::Wrapped wrapped_key{};
    wrap::Wrapped content_key{};
    std::optional<wrap::Wrapped> preview_key;
    std::optional<wrap::Wrapped> thumb_key;
    std::optional<fingerprint::Fingerprint> fingerprint;
    Id content_version{};  // the version whose stored stream the copy uses
    Id source_node{};
    Id source_version{};
    Id owner{};
    std::optional<Id> source_share;
    std::optional<Id> target_share;
    manifest::Record manifest{};

    // The transfer that asks the server to copy a file out of a family space.
    Result<Request> copy_out_request(const CopyOutContext& context) const;
};

Result<FileCopy> copy_file(const CopySource& source, const CopyTarget& target,
                           const CopySigner& signer);

// A representation key unwrapped from the old node and wrapped for the new one;
// both wraps are bound to the content version.
Result<wrap::Wrapped> rewrap(const Key& old_node_key, const Key& new_node_key, ByteView wrapped,
                             const Id& old_node, const Id& new_node, const Id& content_version,
                             tree::Rep rep);

}  // namespace kovra_ridez_core::copy
