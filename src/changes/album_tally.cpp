/*
 * Tallies how the changes of one album command ended and renders the tally as JSON. Done and
 * queued outcomes only raise a counter, while a dropped one adds its reason, so the number dropped
 * is the length of that list.
 */
#include "changes/album_tally.hpp"

#include <nlohmann/json.hpp>

namespace ridez_desktop::changes::albums {

void AlbumChange::add(const Submitted& outcome) {
    switch (outcome.kind) {
        case Submitted::Kind::Done:
            ++done;
            break;
        case Submitted::Kind::Queued:
            ++queued;
            break;
        case Submitted::Kind::Dropped:
            dropped.push_back(outcome.reason);
            break;
    }
}

nlohmann::ordered_json AlbumChange::to_json() const {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["done"] = done;
    o["queued"] = queued;
    o["refused"] = refused;
    o["dropped"] = dropped;
    return o;
}

}  // namespace ridez_desktop::changes::albums
