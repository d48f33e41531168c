/*
 * Decides whether an operation is well-formed enough to be sent, looking only at the operation and
 * at the node and account of its record. op_ok() visits the rule for the kind at hand, and the
 * album rule relies on album_set() for sorted lists. Nothing is changed or repaired; the answer is
 * just yes or no.
 */
#include "changes/wire.hpp"

#include <algorithm>

#include "meta.hpp"
#include "wrap.hpp"

namespace kovra_ridez_core::changes::wire {

namespace {

bool nonzero(const Id& id) {
    return !is_zero(id);
}

bool wrapped_ok(const Bytes& b) {
    return b.size() == wrap::wrapped_size;
}

// Holds references to the ids passed to op_ok(), so it lives for one visit.
struct Rules {
    const Id& node;
    const Id& account;

    bool operator()(const op::CreateFolder& o) const {
        // A missing parent is fine, but a given one must be a real id and not the new folder
        // itself.
        return wrapped_ok(o.wrapped_key) && nonzero(o.meta_version) &&
               (!o.parent || (nonzero(*o.parent) && *o.parent != node));
    }
    bool operator()(const op::Rename& o) const {
        // Only the new name is held to the rules; the old one is not looked at.
        return meta::names::safe_name(o.to) && nonzero(o.meta_version);
    }
    bool operator()(const op::Move& o) const {
        return nonzero(o.to) && o.to != node && wrapped_ok(o.wrapped_key);
    }
    bool operator()(const op::Trash&) const { return true; }
    bool operator()(const op::Restore&) const { return true; }
    bool operator()(const op::Delete&) const { return true; }
    bool operator()(const op::MoveIntoShare& o) const {
        // The owner of the share must be someone other than the record's account.
        return nonzero(o.family) && nonzero(o.share) && nonzero(o.owner) && nonzero(o.from) &&
               nonzero(o.to) && o.owner != account && o.to != node && wrapped_ok(o.wrapped_key);
    }
    bool operator()(const op::MoveOutOfShare& o) const {
        return nonzero(o.family) && nonzero(o.account) && nonzero(o.from) && nonzero(o.to) &&
               o.account != account && o.to != node && wrapped_ok(o.wrapped_key);
    }
    bool operator()(const op::Albums& o) const {
        if (!nonzero(o.meta_version)) return false;
        if (o.add.size() > max_album_add || o.remove.size() > max_album_remove) return false;
        if (o.add.empty() && o.remove.empty()) return false;
        // Must come before the search below, which needs `remove` in ascending order.
        if (!album_set(o.add) || !album_set(o.remove)) return false;
        // No album may be on both lists: add {1, 3} with remove {2} passes, with remove {3} it
        // fails.
        return std::none_of(o.add.begin(), o.add.end(), [&](const Id& id) {
            return std::binary_search(o.remove.begin(), o.remove.end(), id);
        });
    }
    bool operator()(const op::Cover& o) const {
        if (!nonzero(o.meta_version)) return false;
        // One side may be absent, to set a first cover or clear the last, but not both; two equal
        // covers would change nothing.
        if (!o.from && !o.to) return false;
        if ((o.from && !nonzero(*o.from)) || (o.to && !nonzero(*o.to))) return false;
        return !(o.from && o.to && *o.from == *o.to);
    }
    bool operator()(const op::Mirror& o) const {
        return nonzero(o.meta_version) && meta::source_key_ok(o.key) &&
               meta::names::safe_name(o.name);
    }
    bool operator()(const op::Hide& o) const { return nonzero(o.meta_version); }
};

}  // namespace

bool album_set(std::span<const Id> ids) {
    if (ids.empty()) return true;
    // In ascending order the all-zero id can only come first, so one test covers the whole list.
    if (is_zero(ids.front())) return false;
    // std::array compares lexicographically by unsigned bytes.
    for (std::size_t i = 1; i < ids.size(); ++i)
        if (!(ids[i - 1] < ids[i])) return false;
    return true;
}

bool op_ok(const Op& op, const Id& node, const Id& account) {
    return std::visit(Rules{node, account}, op);
}

}  // namespace kovra_ridez_core::changes::wire
