/*
 * Lists the devices on a session's device list and takes one off it by posting a signed link.
 * Reading uses the list the session holds, while `remove` first brings it up to date with `fresh`,
 * builds a link on it, posts that and refreshes again. Failures of the session, the API and the
 * list all become RosterError, which `explain` turns into text for the user.
 */
#include "roster/roster.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "devices.hpp"
#include "i18n/i18n.hpp"
#include "session/session.hpp"

namespace ridez_desktop::roster {

namespace core = kovra_ridez_core;
using api::ApiError;
using Kind = RosterError::Kind;

namespace {

std::unexpected<RosterError> fail(Kind kind) {
    return std::unexpected(RosterError::of(kind));
}

std::unexpected<RosterError> fail(ApiError e) {
    return std::unexpected(RosterError::api(std::move(e)));
}

// Whether the device is still on the session's list.
Result<bool> on_list(session::RidezSession& session, const core::Id& device) {
    auto found = session.with_list(
        [&](const core::devices::DeviceList& list) { return list.device(device) != nullptr; });
    if (!found) return fail(std::move(found.error()));
    return *found;
}

}  // namespace

// A Setup error that carries no detail, and a kind without a case here, both end in the general
// "unexpected" text.
std::string explain(const RosterError& error) {
    switch (error.kind) {
        case Kind::Setup:
            return error.setup ? setup::explain(*error.setup)
                               : std::string(i18n::t("api.unexpected"));
        case Kind::NotOnList:
            return std::string(i18n::t("devices.not_on_list"));
        case Kind::ThisDevice:
            return std::string(i18n::t("devices.this_device"));
        case Kind::Refused:
            return std::string(i18n::t("devices.refused"));
        case Kind::ListChanged:
            return std::string(i18n::t("devices.list_changed"));
    }
    return std::string(i18n::t("api.unexpected"));
}

nlohmann::ordered_json DeviceRow::to_json() const {
    nlohmann::ordered_json out;
    out["id"] = b64::encode(id);
    // An absent kind or name is written as null, so the key is there in every row.
    out["kind"] = kind ? nlohmann::ordered_json(*kind) : nlohmann::ordered_json();
    out["name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json();
    out["thisDevice"] = this_device;
    return out;
}

nlohmann::ordered_json rows_json(const std::vector<DeviceRow>& rows) {
    // Made as an array explicitly: a default value would be null, and no rows must give [].
    auto out = nlohmann::ordered_json::array();
    for (const auto& row : rows) out.push_back(row.to_json());
    return out;
}

// A refresh that succeeds but answers false becomes the NotOnList error, so callers have a single
// result to check.
Result<void> fresh(session::RidezSession& session, std::stop_token stop) {
    auto listed = session.refresh_devices(stop);
    if (!listed) return std::unexpected(RosterError::from(std::move(listed.error())));
    if (!*listed) return fail(Kind::NotOnList);
    return {};
}

// Does not refresh: the rows are as current as the session's list, so call `fresh` first where
// that matters.
Result<std::vector<DeviceRow>> list(session::RidezSession& session) {
    const auto& context = session.context();
    const auto& device = session.connection().device();
    auto rows = session.with_list([&](const core::devices::DeviceList& list) {
        std::vector<DeviceRow> out;
        for (const auto& entry : list.current()) {
            DeviceRow row;
            row.id = entry.id;
            // A label that does not open or decode still gives a row, with kind and name left
            // empty, so the device stays visible.
            if (auto opened = core::devices::open_label(session.account_key(), context.id, entry.id,
                                                        entry.label)) {
                // The opened bytes are wiped when `opened` goes.
                if (auto name = device::DeviceName::decode(*opened)) {
                    row.kind = std::move(name->k);
                    row.name = std::move(name->n);
                }
            }
            // Both the id and the signing key must match; an entry with this id but another key is
            // not marked as this device.
            row.this_device = entry.id == device.id && entry.key == device.signing.public_key();
            out.push_back(std::move(row));
        }
        // Moves this device to the front and keeps the others in list order.
        std::stable_partition(out.begin(), out.end(),
                              [](const DeviceRow& row) { return row.this_device; });
        return out;
    });
    if (!rows) return fail(std::move(rows.error()));
    return std::move(*rows);
}

// True when the device turned out to be off the list already, false when this call's link took it
// off.
Result<bool> remove(session::RidezSession& session, const core::Id& device, std::stop_token stop) {
    const auto& self = session.connection().device();
    if (device == self.id) return fail(Kind::ThisDevice);
    const auto& context = session.context();

    constexpr int attempts = 2;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Each attempt starts from a fresh list, since a link is built on the list as it stands
        // and the one refused before is out of date.
        if (auto f = fresh(session, stop); !f) return std::unexpected(std::move(f.error()));
        auto present = on_list(session, device);
        if (!present) return std::unexpected(std::move(present.error()));
        if (!*present) return true;

        auto link = session.with_list([&](const core::devices::DeviceList& list) {
            return core::devices::append(list, context.id, core::devices::Remove{device},
                                         self.signing);
        });
        if (!link) return fail(std::move(link.error()));
        // No link could be appended to the list, so nothing is sent.
        if (!*link) return fail(Kind::Refused);

        // A resend after a lost answer hears that the chain moved on: by this
        // very link when the chain now ends with it.
        auto posted = session.api().create_json(
            "POST", "/v1/devices", json::Value{{"link", b64::encode(**link)}},
            api::RidezApi::kOrdinary, {"changed", "refused"},
            [&](const api::Reply&) -> api::ApiResult<std::optional<api::Reply>> {
                // Compares the last link of the chain with the one just built. Equal means the
                // earlier send did arrive, and a made-up 201 lets the code below treat it as
                // accepted; anything else gives none, which leaves the outcome undecided here.
                auto links = session.connection().device_links();
                if (!links) return std::unexpected(std::move(links.error()));
                if (links->empty() || links->back() != **link) return std::nullopt;
                return std::optional<api::Reply>(api::Reply{201, std::nullopt, {}});
            },
            stop);
        if (!posted) return fail(std::move(posted.error()));
        if (posted->ok()) {
            // Brings the accepted link into the session's list. An error from here does not mean
            // the removal failed; a later call that finds the device gone returns true.
            if (auto f = fresh(session, stop); !f) return std::unexpected(std::move(f.error()));
            return false;
        }
        if (posted->status == 401) return fail(ApiError::session_gone());
        const auto code = posted->api_error();
        if (posted->status == 403 && code == "not_on_list") return fail(Kind::NotOnList);
        // Only a 409 goes round again. A 403 with any code other than not_on_list also leaves
        // here, as an API error.
        if (posted->status != 409) return fail(std::move(*posted).into_error());
    }

    // Two refusals: maybe another device removed it meanwhile.
    if (auto f = fresh(session, stop); !f) return std::unexpected(std::move(f.error()));
    // If the first try and the second both got 409 but the device is gone by now, the aim is
    // reached and the answer is true; otherwise the caller hears that the list keeps changing.
    auto present = on_list(session, device);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return true;
    return fail(Kind::ListChanged);
}

}  // namespace ridez_desktop::roster
