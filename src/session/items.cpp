// The page's tree changes of one item: trash and restore, delete for good,
// rename and a new folder. Each runs under the change permit, so held
// changes go out first and the item is read as they leave it.
#include <algorithm>
#include <limits>

#include "changes/names.hpp"
#include "changes/text.hpp"
#include "session/session.hpp"

namespace ridez_desktop::session {

namespace core = kovra_ridez_core;
namespace op = core::changes::op;
using api::ApiError;
using changes::ChangeError;
using changes::ChangeResult;
using changes::Submitted;

// A trash and a restore cancel out in the queue. With a restore held for an item the index shows
// as trashed, trashing it drops the held restore, then finds `trashed` already equal to `to_trash`
// and returns done with nothing submitted.
ChangeResult<Submitted> RidezSession::trash_item(const Id& id, bool to_trash) {
    auto permit = begin();
    if (!permit) return std::unexpected(ChangeError(std::move(permit.error())));
    auto node = trashable_item(id);
    if (!node) return std::unexpected(std::move(node.error()));
    // A held change the other way is moot now.
    const auto opposite = to_trash ? changes::ChangeKind::Restore : changes::ChangeKind::Trash;
    if (auto dropped = drop_waiting(id, opposite); !dropped)
        return std::unexpected(ChangeError(std::move(dropped.error())));
    if (node->trashed == to_trash) return Submitted::done();
    // Both changes below carry this number as their condition, so a node with change 0 is refused
    // before either is built; `restore` in send.cpp refuses it too.
    if (node->change == 0) return std::unexpected(ChangeError::root());
    if (to_trash) {
        if (!node->parent) return std::unexpected(ChangeError::root());
        return submit_held(node->metadata.name,
                           Pending{1, context_.id, id, op::Trash{node->current_version},
                                   node->change, std::nullopt});
    }
    Pending change;
    change.account = context_.id;
    change.node = id;
    change.op = op::Restore{};
    change.if_change = node->change;
    return submit_held(node->metadata.name, std::move(change));
}

// A delete has no held form: `facts_of` in queue.cpp yields no row for one. So the caller gets
// plain success or an error here, not a `Submitted` that might still be waiting.
ChangeResult<void> RidezSession::delete_item(const Id& id) {
    // Nothing goes for good while changes wait: a held trash may not be
    // what the server holds yet.
    if (auto clear = after_queue(); !clear) return std::unexpected(ChangeError(clear.error()));
    if (auto gone = delete_forever(id); !gone) return std::unexpected(ChangeError(gone.error()));
    return {};
}

ChangeResult<Submitted> RidezSession::rename_item(const Id& id, std::string_view name) {
    auto permit = begin();
    if (!permit) return std::unexpected(ChangeError(std::move(permit.error())));
    auto node = ridez_item(id);
    if (!node) return std::unexpected(std::move(node.error()));
    const std::string wanted(core::changes::text::trim(name));
    // The checks run against the name and folder the item will have once its held changes are
    // through. If the index says "a" and a held rename says "b", asking for "b" is done at once,
    // while asking for "a" goes on to `rename_to`, which drops the held rename.
    auto future = will_be(*node);
    if (!future) return std::unexpected(ChangeError(std::move(future.error())));
    // Compared before `safe_name`, so keeping the present name succeeds whatever that check would
    // say of it.
    if (wanted == future->second) return Submitted::done();
    if (!core::changes::text::safe_name(wanted)) return std::unexpected(ChangeError::bad_name());
    if (const auto parent = future->first ? future->first : node->parent) {
        // The item is left out of its own siblings, or a new name that `same_name` matches with
        // its old one would be refused as taken.
        const Id self[] = {id};
        auto siblings = names_in(*parent, self);
        if (!siblings) return std::unexpected(ChangeError(std::move(siblings.error())));
        if (std::any_of(siblings->begin(), siblings->end(), [&](const std::string& s) {
                return core::changes::names::same_name(s, wanted);
            }))
            return std::unexpected(ChangeError::name_taken());
    }
    return rename_to(*node, wanted);
}

ChangeResult<RidezSession::NewFolder> RidezSession::new_folder(const Id& parent,
                                                               std::string_view name) {
    // Trimmed and checked before the permit is asked for, so a bad name fails without waiting for
    // it.
    const std::string wanted(core::changes::text::trim(name));
    if (!core::changes::text::safe_name(wanted)) return std::unexpected(ChangeError::bad_name());
    auto permit = begin();
    if (!permit) return std::unexpected(ChangeError(std::move(permit.error())));
    if (auto folder = ridez_folder(parent); !folder)
        return std::unexpected(std::move(folder.error()));
    auto siblings = names_in(parent, {});
    if (!siblings) return std::unexpected(ChangeError(std::move(siblings.error())));
    // The name given may differ from the one asked for, so `given` is what the change is built
    // with and what the caller gets back.
    auto given = core::changes::names::numbered_name(wanted, *siblings, true);
    if (!given) return std::unexpected(ChangeError::bad_name());
    auto key = node_key(parent);
    if (!key) return std::unexpected(ChangeError(std::move(key.error())));
    // The clock is unsigned and the change takes a signed time. The minimum is taken before the
    // cast, so a reading above 9223372036854775807 stays at that value and does not turn negative.
    constexpr auto latest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto now =
        static_cast<std::int64_t>(std::min(connection().env().clock->now_ms(), latest));
    auto change = Pending::create_folder(*key, *given, now);
    if (!change) {
        if (change.error() == core::Error::Refused) return std::unexpected(ChangeError::root());
        if (change.error() == core::Error::Format) return std::unexpected(ChangeError::bad_name());
        return std::unexpected(ChangeError(ApiError::core(change.error())));
    }
    // Copied out now, as the next line moves the change away.
    const Id made = change->node;
    auto outcome = submit_held(*given, std::move(*change));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return NewFolder{std::move(*outcome), std::move(*given), made};
}

}  // namespace ridez_desktop::session
