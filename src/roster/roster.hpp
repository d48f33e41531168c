// The account's devices as the device list screen shows them, and the removal
// of one device by a link appended to the device chain. The list itself lives
// in the session; every step reads it under the session's device-list lock.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "json/strict.hpp"
#include "setup/error.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::roster {

struct RosterError {
    enum class Kind : std::uint8_t { Setup, NotOnList, ThisDevice, Refused, ListChanged };
    Kind kind = Kind::Setup;
    std::optional<setup::SetupError> setup;  // exactly with `Kind::Setup`

    static RosterError of(Kind kind) { return RosterError{kind, std::nullopt}; }
    static RosterError from(setup::SetupError e) { return RosterError{Kind::Setup, std::move(e)}; }
    static RosterError api(api::ApiError e) { return from(setup::SetupError::api(std::move(e))); }

    friend bool operator==(const RosterError&, const RosterError&) = default;
};

template <class T>
using Result = std::expected<T, RosterError>;

std::string explain(const RosterError& error);

// One row of the list; kind and name are none when the label does not open or
// read.
struct DeviceRow {
    kovra_ridez_core::Id id{};
    std::optional<std::string> kind;
    std::optional<std::string> name;
    bool this_device = false;

    // {"id","kind","name","thisDevice"}, nulls included.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const DeviceRow&, const DeviceRow&) = default;
};

nlohmann::ordered_json rows_json(const std::vector<DeviceRow>& rows);

// Refreshes the session's list: `NotOnList` when this computer is not on it.
Result<void> fresh(session::RidezSession& session, std::stop_token stop = {});

// This computer's row first, then the others in list order.
Result<std::vector<DeviceRow>> list(session::RidezSession& session);

// Removes a device; true when it was already gone. This computer's own id is
// `ThisDevice` without a request; a chain that moved on is tried once more,
// then `ListChanged` unless the device has gone meanwhile.
Result<bool> remove(session::RidezSession& session, const kovra_ridez_core::Id& device,
                    std::stop_token stop = {});

}  // namespace ridez_desktop::roster
