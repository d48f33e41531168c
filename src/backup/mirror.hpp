// The drive albums that backed-up items are put into.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "lanes/ticket_lock.hpp"

namespace ridez_desktop::backup::mirror {

// "folder:" + hex SHA-256(device id ‖ relative subfolder): one subfolder gets
// one album per computer.
std::string folder_key(kovra_ridez_core::ByteView device, std::string_view subfolder);

// The engine's mirror albums found since the last scan: album key to the
// album's id, or none when no album is to be had for it until the next scan.
struct Resolved {
    std::mutex m;
    std::map<std::string, std::optional<kovra_ridez_core::Id>> albums;  // under m
    // Held for one resolution that missed the map, across its requests, so
    // that each album is resolved once.
    lanes::TicketLock lock;

    // Empties the map.
    void clear();
};

}  // namespace ridez_desktop::backup::mirror
