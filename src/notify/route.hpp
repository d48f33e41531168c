// Where a click on a notice leads (`Route`), and the record of the desktop
// notifications raised in this run (`Shown`): the route of each, and the last
// revision shown of each batch, so a newer revision replaces the older one
// and an older or repeated one is dropped.
//
// A batch is known by its sender and its id together, and only notices whose
// signature the directory vouched for enter that record: an id is the
// sender's to choose, so another account, or a notice with no trusted sender,
// could otherwise name someone's batch with a high revision and silence it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "bytes.hpp"
#include "notify/open.hpp"

namespace ridez_desktop::notify::route {

using kovra_ridez_core::Id;
using kovra_ridez_core::notify::Notice;

struct Route {
    enum class To : std::uint8_t {
        Space,             // the share's tree, at `node` when given
        Shared,            // the list of things shared with the user
        FamilyInvitation,  // the invitation of `family`
        Family,            // the family page
        Window,            // only the window comes forward
    };
    To to = To::Window;
    Id share{};              // Space
    std::optional<Id> node;  // Space
    Id family{};             // FamilyInvitation

    static Route space(const Id& share, std::optional<Id> node) {
        return {To::Space, share, node, {}};
    }
    static Route invitation(const Id& family) { return {To::FamilyInvitation, {}, {}, family}; }
    static Route to_page(To to) { return {to, {}, {}, {}}; }

    // {"to": ..., then the members of its form}; ids in unpadded base64url,
    // a missing node as null.
    nlohmann::ordered_json to_json() const;

    friend bool operator==(const Route&, const Route&) = default;
};

// The page a notice opens; nothing (a notice that failed to open) is "window".
Route route(const Notice* notice);

// Notification ids run 1 to 2,147,483,647, then from 1 again; routes past
// this many lose the one of the smallest id.
inline constexpr std::size_t kMaxRoutes = 200;

// How a received notice was shown.
enum class ShownAs : std::uint8_t {
    Desktop,  // a desktop notification was raised
    Window,   // shown inside the window
    Noted,    // only taken note of (notifications off, or the user looks at it)
};

// Held in memory under the notice service's `shown` lock; empty at start.
class Shown {
  public:
    // What a batch's revision meets in the record.
    struct Replace {
        enum class Answer : std::uint8_t { Nothing, Earlier, Stale };
        Answer answer = Answer::Nothing;
        std::optional<std::int32_t> earlier_id;  // Earlier, when it was raised
    };

    // Changes nothing. Nothing earlier for an unknown batch; earlier for a
    // lower recorded seq; stale for an equal or higher one.
    Replace replace(const Id& sender, const Id& batch, std::uint32_t seq) const;
    // Forgets the route of the batch's earlier notification; with a route,
    // gives it a new id (evicting the smallest past `kMaxRoutes`) and
    // returns it. The batch's entry becomes this revision.
    std::optional<std::int32_t> record(const Id& sender, const Id& batch, std::uint32_t seq,
                                       std::optional<Route> route);
    // A new id for a notification outside any batch, evicting as `record` does.
    std::int32_t record_unbatched(Route route);
    // A copy of the route of a notification id; nothing for an id unknown
    // or forgotten (the caller then opens "window").
    std::optional<Route> route_of(std::int32_t id) const;

    // The handling of one received notice (`notice` null when it failed to
    // open) with its `route`, shown as `how`. Only a signed notice is looked
    // up and recorded under its batch: nothing when it is stale (then it is
    // not shown at all), else the id its desktop notification takes. Any
    // other notice raised on the desktop takes an id of its own; shown in
    // the window or noted, it leaves nothing. False in `shown` when stale.
    struct Handled {
        bool shown = true;
        std::optional<std::int32_t> id;  // the desktop notification's
    };
    Handled receive(const Notice* notice, const Route& route, ShownAs how);

    std::size_t routes_held() const { return routes_.size(); }
    // The id given last; tests start it near the wrap.
    std::int32_t last_id() const { return next_id_; }
    void set_last_id(std::int32_t id) { next_id_ = id; }

  private:
    struct Last {
        std::uint32_t seq = 0;
        std::optional<std::int32_t> id;
    };
    std::int32_t take_id(Route route);

    std::map<std::pair<Id, Id>, Last> last_shown_;  // by (sender, batch)
    std::map<std::int32_t, Route> routes_;
    std::int32_t next_id_ = 0;
};

}  // namespace ridez_desktop::notify::route
