/*
 * Sorts the kept shares into the four lists of the sharing page and turns them into JSON. overview
 * passes each share it lists through share_view_of, which takes the name and folder flag from
 * root_of and the rest from the kept record, its invitation and the contact book. Role, ended
 * state and view then choose the list, and each list is sorted by listed_before. Apart from that,
 * list_wanted weighs a server event against the kept sequence number to tell how much must be read
 * again.
 */
#include "share/overview.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using nlohmann::ordered_json;

namespace {

ordered_json share_text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

ShareView share_view_of(Shares& shares, BookAccess& book, const DriveLookup& drive,
                        const KeptShare& s) {
    ShareView v;
    v.id = b64::encode(s.id);
    v.root = b64::encode(s.root);
    v.owner = s.owner_uuid;
    auto root = root_of(shares, drive, s);
    v.item = std::move(root.name);
    v.folder = root.folder;
    v.role = s.role;
    if (s.invite) {
        v.owner_name = s.invite->owner_name;
        // Both must hold: the invitation's name was verified, and the contact book knows the owner
        // by that same name. A verified "Ana" whom the book calls "Anna" shows as unchecked.
        v.owner_checked =
            s.invite->name_verified && known_name(book, s.owner) == s.invite->owner_name;
        // The role in the invitation replaces the kept one except for the owner, whose role must
        // stay "owner".
        if (s.role != "owner") v.role = s.invite->role;
        v.problem = s.invite->problem;
    }
    v.view = s.view;
    v.state = s.state;
    v.available = s.available;
    v.members = s.member_count;
    return v;
}

// Active shares first, then the unnamed ones, then by name and id bytes.
bool listed_before(const ShareView& a, const ShareView& b) {
    const bool a_active = a.state == "active";
    const bool b_active = b.state == "active";
    if (a_active != b_active) return a_active;
    // An absent optional sorts below any string, and strings compare by byte without regard to
    // language, so "Zoo" comes before "apple".
    if (a.item != b.item) return a.item < b.item;  // none first; bytes after
    return a.id < b.id;
}

}  // namespace

// ordered_json writes keys in the order they are set here. Absent texts become null, so the page
// finds each key every time.
ordered_json ShareView::to_json() const {
    ordered_json o = ordered_json::object();
    o["id"] = id;
    o["root"] = root;
    o["owner"] = owner;
    o["ownerName"] = share_text_or_null(owner_name);
    o["ownerChecked"] = owner_checked;
    o["item"] = share_text_or_null(item);
    o["folder"] = folder;
    o["role"] = role;
    o["view"] = share_text_or_null(view);
    o["state"] = state;
    o["available"] = available;
    o["problem"] = share_text_or_null(problem);
    o["members"] = members;
    return o;
}

ordered_json Overview::to_json() const {
    const auto list = [](const std::vector<ShareView>& views) {
        ordered_json a = ordered_json::array();
        for (const auto& v : views) a.push_back(v.to_json());
        return a;
    };
    ordered_json o = ordered_json::object();
    o["invitations"] = list(invitations);
    o["withMe"] = list(with_me);
    o["mine"] = list(mine);
    o["hidden"] = list(hidden);
    return o;
}

std::optional<core::Bytes> Overview::body() const {
    auto text = json::write(to_json());
    if (!text) return std::nullopt;
    return core::Bytes(text->begin(), text->end());
}

RootName root_of(Shares& shares, const DriveLookup& drive, const KeptShare& share) {
    if (share.role == "owner") {
        // An empty std::function throws when called, so a missing lookup is treated like a missing
        // node. An owned share does not fall back to an invitation: the result is no name and no
        // folder.
        auto node = drive ? drive(share.root) : std::nullopt;
        if (!node) return {};
        return {std::move(node->metadata.name), node->folder};
    }
    // An open tree is used just while the share is live. If its root can't be read or isn't there,
    // control falls through to the invitation.
    if (auto tree = shares.open_tree(share.id); tree && !share.ended()) {
        auto node = tree->local(tree->root());
        if (node && *node) return {std::move((*node)->metadata.name), (*node)->folder};
    }
    if (!share.invite) return {};
    return {share.invite->item, share.invite->folder};
}

Overview overview(Shares& shares, BookAccess& book, const DriveLookup& drive) {
    Overview out;
    for (const auto& s : shares.kept().shares) {
        if (s.family) continue;
        const bool ended = s.ended();
        if (s.role == "owner") {
            // An ended share of mine drops out of the overview, while an ended one from somebody
            // else stays listed below.
            if (!ended) out.mine.push_back(share_view_of(shares, book, drive, s));
            continue;
        }
        auto v = share_view_of(shares, book, drive, s);
        // Ended is tested before the view, so an ended share lands in with_me even if its view
        // says "hidden" or "invited". The test for an absent view also guards the dereferences
        // that follow.
        if (ended || !s.view)
            out.with_me.push_back(std::move(v));
        else if (*s.view == "hidden")
            out.hidden.push_back(std::move(v));
        else if (*s.view == "invited")
            out.invitations.push_back(std::move(v));
        else
            out.with_me.push_back(std::move(v));
    }
    for (auto* list : {&out.invitations, &out.with_me, &out.mine, &out.hidden})
        std::stable_sort(list->begin(), list->end(), listed_before);
    return out;
}

// A new connection asks for the whole list whatever number is kept. A share event asks for more
// only if it is newer: with 12 kept, event 13 gives Since and event 12 gives Nothing.
ListWanted list_wanted(Shares& shares, const events::RidezEvent& event) {
    if (event.is<events::RidezEvent::Connected>()) return ListWanted::Whole;
    if (const auto* changed = std::get_if<events::RidezEvent::Shares>(&event.value))
        return changed->seq > shares.kept().seq ? ListWanted::Since : ListWanted::Nothing;
    return ListWanted::Nothing;
}

}  // namespace ridez_desktop::share
