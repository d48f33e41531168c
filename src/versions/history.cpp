/*
 * Builds the rows of a file's version history, for the account's own tree and for a shared one.
 * Both listings look the file up locally, fetch the server's list and then make two passes: the
 * first verifies the manifests, the second turns them into rows. The passes cannot be merged,
 * because a restored version takes its time from another verified manifest that may come later in
 * the list. Ids, manifests and origins sit in parallel vectors, joined to the answer by index.
 */
#include "versions/history.hpp"

#include <nlohmann/json.hpp>

#include <sodium.h>

#include "b64/b64.hpp"
#include "device/device.hpp"
#include "download/check.hpp"
#include "download/fetch.hpp"
#include "origin.hpp"
#include "session/session.hpp"
#include "share/people.hpp"
#include "share/shares.hpp"
#include "share/versions.hpp"
#include "versions/list_answer.hpp"
#include "wire/versions_target.hpp"

namespace ridez_desktop::versions {

namespace core = kovra_ridez_core;
using api::ApiError;

nlohmann::ordered_json VersionView::to_json() const {
    auto or_null = [](const auto& v) -> nlohmann::ordered_json {
        if (!v) return nullptr;
        return *v;
    };
    // ordered_json keeps insertion order, so the order of these lines is the order the page
    // receives; a plain json object would sort the keys.
    nlohmann::ordered_json o;
    o["id"] = id;
    o["current"] = current;
    o["verified"] = verified;
    o["changedAtMs"] = or_null(changed_at_ms);
    o["size"] = or_null(size);
    o["device"] = or_null(device);
    o["deviceKind"] = or_null(device_kind);
    o["thisDevice"] = this_device;
    o["removedDevice"] = removed_device;
    o["person"] = or_null(person);
    o["personChecked"] = person_checked;
    o["restored"] = restored;
    o["restoredFromMs"] = or_null(restored_from_ms);
    return o;
}

// Fills only what the manifest itself proves. The person and device fields keep their defaults
// until the caller sets them.
VersionView shared_view(std::string_view id, bool current, const Manifest& manifest,
                        std::span<const std::optional<Manifest>> listing) {
    VersionView v;
    v.id = std::string(id);
    v.current = current;
    v.verified = true;
    v.changed_at_ms = manifest.created_ms;
    v.size = manifest.size;
    const auto content = manifest.content_version();
    // A version whose content id differs from its own id reuses older content. If C carries the
    // content id of A, C is marked restored and takes A's creation time; if A is not listed or did
    // not verify, C is still marked restored but has no time.
    if (content && *content != manifest.version_id) {
        v.restored = true;
        for (const auto& other : listing) {
            if (other && other->version_id == *content) {
                v.restored_from_ms = other->created_ms;
                break;
            }
        }
    }
    return v;
}

namespace {

// Who of the account made the version; a lock or origin that fails leaves
// the row as it is.
void fill_device(session::RidezSession& session, const Manifest& manifest, VersionView& row) {
    const Id account = session.context().id;
    // Set before the origin is looked up, so this mark stays even when the lookup below fails.
    row.this_device = manifest.device_id == session.connection().device().id;
    auto origin = session.with_list([&](const core::devices::DeviceList& list) {
        return core::origin::version_origin(list, session.account_key(), account, manifest);
    });
    // Two layers can fail: access to the device list, and the origin found in it.
    if (!origin || !*origin) return;
    core::origin::Origin& o = **origin;
    row.removed_device = !o.current;
    if (o.label) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(o.label->data());
        auto name = device::DeviceName::decode({data, o.label->size()});
        // The label is wiped once decoded, so its plain text does not linger in that string. The
        // wipe must come after decode(), which reads the same bytes.
        sodium_memzero(o.label->data(), o.label->size());
        // This computer's own row gets neither name nor kind; the thisDevice flag stands in for
        // them.
        if (name && !name->n.empty() && !row.this_device) {
            row.device = std::move(name->n);
            row.device_kind = std::move(name->k);
        }
    }
}

}  // namespace

api::ApiResult<std::vector<VersionView>> list(session::RidezSession& session, const Id& node,
                                              std::stop_token stop) {
    auto local = session.local(node);
    if (!local) return std::unexpected(std::move(local.error()));
    // Checked before the request, so a folder costs no round trip.
    if (local->folder) return std::unexpected(ApiError::http(409, "not_a_file"));

    auto reply = session.api().send("GET", target(node), {}, api::RidezApi::kOrdinary, stop);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto answer = read_list(reply->body);
    if (!answer) return std::unexpected(std::move(answer.error()));

    // One memo for the whole listing: the device list is refreshed at most once.
    download::CheckMemo memo;
    std::vector<std::optional<Id>> ids;
    std::vector<std::optional<Manifest>> verified;
    std::vector<std::optional<core::origin::SharedOrigin>> origins;
    for (const Listed& listed : answer->versions) {
        // One entry goes into each vector before the first continue. A skipped version thus leaves
        // empty slots instead of shifting the later ones onto the wrong rows.
        ids.push_back(b64::id(listed.id));
        verified.emplace_back();
        origins.emplace_back();
        const auto record = b64::decode(listed.manifest);
        if (!ids.back() || !record) continue;
        auto checked = download::check_version(session, *record, memo, listed.share);
        if (!checked) continue;
        // A manifest can verify and still describe another file or version. It counts only when it
        // names both the node asked for and the id it was listed under; otherwise the row stays
        // unverified.
        if (checked->manifest.node_id != node || checked->manifest.version_id != *ids.back())
            continue;
        verified.back() = std::move(checked->manifest);
        origins.back() = std::move(checked->origin);
    }

    std::vector<VersionView> rows;
    rows.reserve(answer->versions.size());
    for (std::size_t i = 0; i < answer->versions.size(); ++i) {
        const std::string& id = answer->versions[i].id;
        // Taken from the local index, not from the server's answer. It is set on unverified rows
        // too, but an id that does not decode is never current.
        const bool current = ids[i] && local->current_version == *ids[i];
        if (!verified[i]) {
            VersionView row;
            row.id = id;
            row.current = current;
            rows.push_back(std::move(row));
            continue;
        }
        // Needs the finished list from the first pass to find the version a restore came from.
        VersionView row = shared_view(id, current, *verified[i], verified);
        // An origin is present when a share vouched for the version, and the row then names a
        // person. Without one, the maker is looked up among the account's own devices.
        if (origins[i]) {
            // A member's version in a folder I share: named as the share's people are.
            share::Shares& shares = session.shares();
            share::BookAccess access{session.api(), session.account_key(), session.context().id,
                                     shares, shares.book_lock()};
            const auto shown = share::person(access, session.context().username, *origins[i]);
            row.person = shown.name;
            row.person_checked = shown.confirmed;
            row.device_kind = shown.device;
        } else {
            fill_device(session, *verified[i], row);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

api::ApiResult<std::vector<VersionView>> list_shared(share::MemberTree& tree,
                                                     session::RidezSession& session, const Id& node,
                                                     std::stop_token stop) {
    auto local = download::shared_local(tree, node);
    if (!local) return std::unexpected(std::move(local.error()));
    if (local->folder) return std::unexpected(ApiError::http(409, "not_a_file"));

    // The first three characters of the own-tree path are cut off and the share's base takes their
    // place. If the start of target() changes length, this number must change with it.
    const std::string path = tree.base() + target(node).substr(3);
    auto reply = session.api().send("GET", path, {}, api::RidezApi::kOrdinary, stop);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto answer = read_list(reply->body);
    if (!answer) return std::unexpected(std::move(answer.error()));

    // Fetched once and used for all versions of the listing.
    const auto steps = share::membership_steps(session.shares(), session.api(), tree.share_id());
    std::vector<std::optional<Id>> ids;
    std::vector<std::optional<Manifest>> verified;
    std::vector<std::optional<core::origin::SharedOrigin>> origins;
    for (const Listed& listed : answer->versions) {
        ids.push_back(b64::id(listed.id));
        verified.emplace_back();
        origins.emplace_back();
        if (!ids.back()) continue;
        // The expected node and id go into the check itself, whereas the own-tree listing compares
        // them afterwards. A version that fails keeps its empty slots and becomes an unverified
        // row.
        auto checked = share::verified_manifest(tree, steps, node, *ids.back(), listed.manifest);
        if (!checked) continue;
        verified.back() = std::move(checked->manifest);
        origins.back() = std::move(checked->origin);
    }

    share::Shares& shares = session.shares();
    // One access serves all rows here, since each verified version is shown with the member who
    // made it.
    share::BookAccess access{session.api(), session.account_key(), session.context().id, shares,
                             shares.book_lock()};
    std::vector<VersionView> rows;
    rows.reserve(answer->versions.size());
    for (std::size_t i = 0; i < answer->versions.size(); ++i) {
        const std::string& id = answer->versions[i].id;
        const bool current = ids[i] && local->current_version == *ids[i];
        if (!verified[i]) {
            VersionView row;
            row.id = id;
            row.current = current;
            rows.push_back(std::move(row));
            continue;
        }
        VersionView row = shared_view(id, current, *verified[i], verified);
        const auto shown = share::person(access, session.context().username, *origins[i]);
        row.person = shown.name;
        row.person_checked = shown.confirmed;
        row.device_kind = shown.device;
        // The device id counts only together with the account, so another member's version is
        // never marked as made on this computer. The device name stays empty in these rows; only
        // the kind is given.
        row.this_device = origins[i]->account == session.context().id &&
                          verified[i]->device_id == session.connection().device().id;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace ridez_desktop::versions
