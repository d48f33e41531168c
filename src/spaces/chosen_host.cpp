// The chosen spaces' people screen and what their hosts change: a folder
// for the whole family, adding a member, closing a space and releasing its
// folder into the drive.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "b64/b64.hpp"
#include "changes/names.hpp"
#include "changes/text.hpp"
#include "family/families.hpp"
#include "family_space.hpp"
#include "index/index.hpp"
#include "meta.hpp"
#include "notify/events.hpp"
#include "notify/targets.hpp"
#include "session/session.hpp"
#include "share.hpp"
#include "share/made.hpp"
#include "share/people.hpp"
#include "share/refresh.hpp"
#include "share/shares.hpp"
#include "share/wire.hpp"
#include "spaces/change.hpp"
#include "spaces/chosen.hpp"
#include "spaces/open.hpp"

namespace ridez_desktop::family::chosen {

namespace core = kovra_ridez_core;
namespace sc = core::share_chain;
using api::ApiError;

namespace {

// Turns a failed core result into a family error. The plain std::unexpected converts to a
// FamilyResult of whatever value type, so link builders that give JSON and functions that give
// void share it. It reads r.error() unasked, so call it only after testing that r failed.
template <class T>
std::unexpected<FamilyError> host_core_failure(const core::Result<T>& r) {
    return std::unexpected(FamilyError(ApiError::core(r.error())));
}

// Exact text match: a state other than these three counts as not ended.
bool host_ended(std::string_view state) {
    return state == "left" || state == "removed" || state == "closed";
}

// Only the exact text "album" gives album_kind; a share without a family record, or with another
// space text, falls to folder_kind.
std::uint8_t space_kind_of(const share::KeptShare& kept) {
    return kept.family && kept.family->space == "album" ? album_kind : folder_kind;
}

// Resolves the name through the drive lookup that share::root_of asks for. No name becomes empty
// text, so a notice can still be built when the root cannot be named.
std::string root_name(session::RidezSession& session, const share::KeptShare& kept) {
    const share::DriveLookup drive =
        [&session](const core::Id& id) -> std::optional<core::feed::LocalNode> {
        return node_of(session, id);
    };
    return share::root_of(session.shares(), drive, kept).name.value_or("");
}

// One link on the space's chain, built by `body_of` on the chain as it is
// read now; a first 409 "refused" reads the chain again and builds anew.
FamilyResult<void> send_link(
    session::RidezSession& session, const Id& share_id,
    const std::function<FamilyResult<json::Value>(const sc::ShareState&)>& body_of) {
    // The loop has no condition of its own: `continue` needs attempt == 1, so the second round
    // returns whatever happens.
    for (int attempt = 1;; ++attempt) {
        // Read inside the loop so that body_of sees the current chain each round. body_of must
        // therefore be repeatable and make its checks on the state it is handed. If another device
        // of the host adds the same person between read and post, the first post may be refused,
        // and the second round then ends in AlreadyMember instead of adding twice.
        auto state = share::chain(session.api(), session.shares(), share_id);
        if (!state) return std::unexpected(FamilyError(state.error()));
        auto body = body_of(*state);
        if (!body) return std::unexpected(std::move(body.error()));
        auto reply = share::post_link(session.api(), share_id, *body);
        if (!reply) return std::unexpected(FamilyError(std::move(reply.error())));
        if (reply->ok()) {
            // The link has been accepted by this point, so an error from here means an unreadable
            // answer, not an unchanged chain.
            auto answer = reply->json<share::wire::ShareAnswer>();
            if (!answer) return std::unexpected(FamilyError(std::move(answer.error())));
            (void)session.shares().record(answer->share);
            return {};
        }
        // Other failures, and a second "refused", go to the caller through refusal().
        if (attempt == 1 && reply->status == 409 && reply->api_error() == "refused") continue;
        return std::unexpected(refusal(*reply));
    }
}

}  // namespace

FamilyResult<ChosenChain> chosen_chain(session::RidezSession& session, const Id& share_id) {
    auto kept = session.shares().share(share_id);
    // Settled from kept state before the chain is asked for, so an unknown or plain share costs no
    // request.
    if (!kept || !kept->chosen) return std::unexpected(FamilyError::NoFamily{});
    auto state = share::chain(session.api(), session.shares(), share_id);
    if (!state) return std::unexpected(FamilyError(state.error()));
    return ChosenChain{std::move(*kept), std::move(*state)};
}

FamilyResult<SpacePeople> space_people(session::RidezSession& session, const Id& share_id) {
    auto got = chosen_chain(session, share_id);
    if (!got) return std::unexpected(std::move(got.error()));
    // These names refer into `got`, which has to outlive them.
    const auto& [kept, state] = *got;

    // Unchecked (no family check, or chains that disagree) is no error.
    std::optional<std::vector<Id>> former;
    // `former` keeps three cases apart: unset when nothing could be compared, empty when the
    // chains agree and nobody is stale, filled with the stale accounts otherwise.
    const Checked checked = session.families().checked();
    if (checked.family_state) {
        if (auto check = core::family_space::check_chains_detail(*checked.family_state, state))
            former = std::move(check->former);
    }
    // Unset and empty both mark nobody stale here; `strict` below is what tells them apart.
    const std::vector<Id> stale = former.value_or(std::vector<Id>{});

    const Id& me = session.context().id;
    const ViewAccount account = view_account(session);
    SpacePeople out;
    // The host comes from state.owner and is pushed before add_people runs, which appends only the
    // other members. This is what keeps the host first.
    SpacePerson host;
    host.account = b64::uuid(state.owner);
    Name shown = family::name(session.families(), account, host.account);
    host.name = std::move(shown.name);
    host.checked = shown.checked;
    host.me = state.owner == me;
    host.host = true;
    host.stale = std::find(stale.begin(), stale.end(), state.owner) != stale.end();
    out.people.push_back(std::move(host));
    add_people(out.people, state, me, stale, session.families(), account);

    // A failure of choices() only leaves `addable` empty; the screen still opens. This has to
    // follow add_people, since addable() drops those already in out.people.
    if (kept.role == "owner") {
        if (auto listed = choices(session)) out.addable = addable(*listed, out.people);
    }
    out.space = chosen_view(session, kept);
    // With no check made this is false, with an empty list true, and with one former member false.
    out.strict = former && former->empty();
    return out;
}

FamilyResult<void> create_whole(session::RidezSession& session, std::string_view name,
                                core::family::SpaceKind kind) {
    // The trimmed text serves the name check, the folder and the notice alike: "  Trips " becomes
    // "Trips" in all three.
    const std::string trimmed(core::changes::text::trim(name));
    if (!core::meta::names::safe_name(trimmed)) return std::unexpected(FamilyError::SpaceName{});
    // Only the failure matters here; the record and the verified family are not used.
    if (auto ready = ready_for_space(session.families()); !ready)
        return std::unexpected(std::move(ready.error()));
    auto opened = space::open(session, kind);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const space::Space& place = *opened;
    if (place.role == space::SpaceRole::Leaving || place.role == space::SpaceRole::Old)
        return std::unexpected(FamilyError::NoFamily{});
    if (auto made = space::change(session, place, "folder", {}, std::nullopt, trimmed); !made)
        return std::unexpected(std::move(made.error()));
    // The family hears of the name as typed, whatever number the folder took.
    using notify::sender::Change;
    using notify::sender::ItemClass;
    // A place with a tree is announced through shared_added, which needs that tree; one without
    // goes through own_added. Both run only after the folder was made.
    if (place.tree)
        notify::shared_added(session, *place.tree, place.root, trimmed, ItemClass::Folder,
                             Change::Added);
    else
        notify::own_added(session, place.root, place.root, trimmed, ItemClass::Folder,
                          Change::Added);
    return {};
}

// Checks run in a fixed order before a link is built: the account must be among the choices, its
// looked-up key must match the family chain, and the caller must host the space. Only then are the
// folder key and the signing identity fetched.
FamilyResult<void> space_add(session::RidezSession& session, const Id& share_id,
                             std::string_view account_text) {
    auto ready = ready_for_space(session.families());
    if (!ready) return std::unexpected(std::move(ready.error()));
    const Id& me = session.context().id;
    const std::vector<Choice> listed = choosable(ready->family.members, me, ready->verified,
                                                 session.families(), view_account(session));
    const std::string text(account_text);
    auto picked = pick(std::span(&text, 1), listed, ready->verified, me);
    if (!picked) return std::unexpected(std::move(picked.error()));
    const Picked person = picked->front();

    auto found = share::by_account(session.api(), person.account);
    if (!found) return std::unexpected(FamilyError(found.error()));
    // The looked-up identity must carry the signing key the verified family holds. Without this
    // test the folder's key would be sealed to the receiving key of an identity the family never
    // vouched for.
    if (found->identity.signing_key != person.key) {
        // Looks up a name for the error only. Accounts are compared as parsed ids, since the
        // record's text may be written differently; no named match gives an error without a name.
        const auto choice = std::find_if(listed.begin(), listed.end(), [&](const Choice& c) {
            return b64::account_id(c.account) == person.account && c.name;
        });
        return std::unexpected(
            FamilyError::NotInFamily{choice == listed.end() ? std::nullopt : choice->name});
    }

    const auto kept = session.shares().share(share_id);
    if (!kept || !kept->chosen || kept->role != "owner")
        return std::unexpected(FamilyError::NoFamily{});
    // The key of the space's root folder is what the new member receives, sealed, in the link's
    // body.
    auto node_key = session.node_key(kept->root);
    if (!node_key) return std::unexpected(FamilyError(std::move(node_key.error())));
    const core::Key key = node_key->key;
    auto identity = session.identity();
    if (!identity) return std::unexpected(FamilyError(std::move(identity.error())));
    const auto& signing = (*identity)->signing;

    auto sent =
        send_link(session, share_id, [&](const sc::ShareState& state) -> FamilyResult<json::Value> {
            // Tested on each chain read, so a person added before the second round is caught too.
            if (state.member(person.account)) return std::unexpected(FamilyError::AlreadyMember{});
            const core::share::Recipient recipient{found->identity.account,
                                                   found->identity.receiving_digest};
            // Sealing takes the root and key version from `state`, so it belongs inside the
            // builder: a retry seals afresh for the chain it has just read.
            auto sealed = core::share::seal_share_key(recipient, found->receiving_key, key,
                                                      share_id, state.root, state.key_version);
            if (!sealed) return host_core_failure(sealed);
            // The chain records the family's key for the person, already shown equal to the
            // looked-up one.
            const sc::Add add{{sc::Role::Editor, person.account, person.key}};
            auto link = sc::append(state, add, signing);
            if (!link) return host_core_failure(link);
            json::Value member = json::Value::object();
            member["account"] = found->account;
            member["sealedKey"] = b64::encode(*sealed);
            json::Value body = json::Value::object();
            body["link"] = b64::encode(*link);
            body["member"] = std::move(member);
            return body;
        });
    if (!sent) return sent;

    // The added person hears of it; the space stands whatever the send gives.
    if (const auto refreshed = session.shares().share(share_id)) {
        // Kind and name come from the share read again after send_link recorded the server's
        // answer, not from the earlier `kept`.
        const notify::Recipient told{person.account, person.key};
        (void)notify::tell_added(session, std::span(&told, 1), share_id, ready->verified.id,
                                 space_kind_of(*refreshed), root_name(session, *refreshed));
    }
    return {};
}

FamilyResult<void> space_close(session::RidezSession& session, const Id& share_id) {
    auto got = chosen_chain(session, share_id);
    if (!got) return std::unexpected(std::move(got.error()));
    // `members` is the chain as it stood before the close and later supplies the people to tell;
    // the link itself is built on the state send_link reads.
    const auto& [kept, members] = *got;
    if (kept.role != "owner") return std::unexpected(FamilyError::NoFamily{});
    auto identity = session.identity();
    if (!identity) return std::unexpected(FamilyError(std::move(identity.error())));
    const auto& signing = (*identity)->signing;

    auto sent =
        send_link(session, share_id, [&](const sc::ShareState& state) -> FamilyResult<json::Value> {
            auto link = sc::append(state, sc::Close{}, signing);
            if (!link) return host_core_failure(link);
            json::Value body = json::Value::object();
            body["link"] = b64::encode(*link);
            return body;
        });
    if (!sent) return sent;

    // Everyone of the space before the close is told, with the window's end.
    std::vector<notify::Recipient> told;
    for (const auto& m : members.members) told.push_back({m.account, m.key});
    // The notice needs the family's id, so a share kept without a family record closes without
    // one. Its result is dropped because the close already stands.
    if (!told.empty() && kept.family)
        (void)notify::tell_closing(session, told, share_id, kept.family->id, space_kind_of(kept),
                                   root_name(session, kept));
    return {};
}

FamilyResult<void> space_release(session::RidezSession& session, const Id& share_id) {
    // Works from kept state and the drive; no link is posted. An ended state or a set closing time
    // will do, so a space still in its copy window can be released, while an open one gives
    // NoFamily.
    const auto kept = session.shares().share(share_id);
    if (!kept || !kept->chosen || kept->role != "owner" ||
        !(host_ended(kept->state) || kept->closing_until))
        return std::unexpected(FamilyError::NoFamily{});
    auto drive_root = session.ridez_root();
    if (!drive_root) return std::unexpected(FamilyError(std::move(drive_root.error())));
    auto folder = session.local(kept->root);
    if (!folder) return std::unexpected(FamilyError(std::move(folder.error())));

    // Names are copied out as strings, so nothing from the index is used after the callback. The
    // folder itself is left out: if "Trips" already sits in the drive root, it would otherwise
    // clash with its own name and be renumbered.
    auto siblings = session.with_index([&](const index::Index& index) {
        std::vector<std::string> names;
        for (const auto& child : index.children(*drive_root))
            if (child.id != folder->id) names.push_back(child.metadata.name);
        return names;
    });
    if (!siblings) return std::unexpected(FamilyError(std::move(siblings.error())));
    const std::string& current = folder->metadata.name;
    auto free = core::changes::names::numbered_name(current, *siblings, true);
    if (!free) return host_core_failure(free);
    // Renaming comes before the move, so the folder does not arrive under a name already taken. If
    // the move then fails, the folder stays where it was with the new name, and another call
    // starts from that name.
    if (*free != current) {
        if (auto renamed = session.rename(kept->root, *free); !renamed)
            return std::unexpected(FamilyError(std::move(renamed.error())));
    }
    if (auto moved = session.move_to(kept->root, *drive_root); !moved)
        return std::unexpected(FamilyError(std::move(moved.error())));
    return {};
}

}  // namespace ridez_desktop::family::chosen
