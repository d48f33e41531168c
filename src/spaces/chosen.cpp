/*
 * Makes, lists and shrinks spaces shared with chosen family members, each one a share chain over a
 * drive folder. create_chosen checks the name and the picks against the verified family, compares
 * directory keys and makes the folder; share_folder then builds the chain, seals the folder's key
 * for each person and posts it all. The read side turns kept shares and chain states into the
 * records the screens show. space_remove appends a removal to the chain, either for the host or
 * for a member who leaves.
 */
#include "spaces/chosen.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "b64/b64.hpp"
#include "changes/text.hpp"
#include "family/families.hpp"
#include "family/owner.hpp"
#include "member_card.hpp"
#include "meta.hpp"
#include "notify/events.hpp"
#include "roots.hpp"
#include "session/session.hpp"
#include "share.hpp"
#include "share/cards.hpp"
#include "share/kept.hpp"
#include "share/made.hpp"
#include "share/people.hpp"
#include "share/refresh.hpp"
#include "share/shares.hpp"
#include "share/wire.hpp"
// The core tree; a plain "tree.hpp" would name the shared tree.
#include "../../core/src/tree.hpp"

namespace ridez_desktop::family::chosen {

namespace core = kovra_ridez_core;
namespace sc = core::share_chain;
using api::ApiError;

namespace {

// Call it only with a failed result, since it reads the error unconditionally. The returned
// std::unexpected converts to whichever FamilyResult the caller returns.
template <class T>
std::unexpected<FamilyError> core_failure(const core::Result<T>& r) {
    return std::unexpected(FamilyError(ApiError::core(r.error())));
}

// A missing text goes out as null, so its key stays in the object.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// The states in which a share is over. chosen_spaces drops such a share unless this account hosts
// it and its folder still lies in the spaces root.
bool ended_state(std::string_view state) {
    return state == "left" || state == "removed" || state == "closed";
}

// One person the space is made for: the family's seat and the directory's record.
struct Person {
    // The pick carries the key held by the verified family, the directory record the receiving
    // key. create_chosen pairs the two only after their signing keys have matched.
    Picked picked;
    share::Person found;
};

// The share chain of a new space: its first link, the family mark, then one
// editor per person, each appended to the chain verified so far.
FamilyResult<std::pair<std::vector<core::Bytes>, sc::ShareState>> build_chain(
    const core::Id& share, const core::Id& me, const core::manifest::SigningIdentity& signing,
    const core::Id& root, const sc::FamilyTag& mark, std::span<const Person> people) {
    auto genesis = sc::start(share, me, signing, root);
    if (!genesis) return core_failure(genesis);
    std::vector<core::Bytes> links;
    links.push_back(std::move(*genesis));
    auto append = [&](const sc::ShareEvent& event) -> FamilyResult<void> {
        // Each link builds on a state verified from the links so far. For two people that means
        // three appends, the mark and two editors, each with a verification before it, and a
        // fourth verification below for the final state.
        auto state = sc::verify(share, links, std::nullopt);
        if (!state) return core_failure(state);
        auto link = sc::append(*state, event, signing);
        if (!link) return core_failure(link);
        links.push_back(std::move(*link));
        return {};
    };
    if (auto marked = append(mark); !marked) return std::unexpected(std::move(marked.error()));
    for (const auto& p : people) {
        // Account and key come from the pick, hence from the verified family and not from the
        // directory's answer.
        const sc::Add add{{sc::Role::Editor, p.picked.account, p.picked.key}};
        if (auto added = append(add); !added) return std::unexpected(std::move(added.error()));
    }
    // The caller needs the state after the last link: its key version goes into the sealing and
    // its head into the checkpoint.
    auto state = sc::verify(share, links, std::nullopt);
    if (!state) return core_failure(state);
    return std::pair{std::move(links), std::move(*state)};
}

// Steps of the creation once its folder exists; the caller trashes the
// folder when they fail.
FamilyResult<core::Id> share_folder(session::RidezSession& session, const session::Identity& mine,
                                    const core::Id& folder, const sc::FamilyTag& mark,
                                    std::span<const Person> people) {
    const core::Id& me = session.context().id;
    // The id is made on this side because the chain, the sealed keys and the card all take it in
    // before the server hears of the share.
    auto id = core::tree::new_id();
    if (!id) return core_failure(id);
    auto built = build_chain(*id, me, mine.signing, folder, mark, people);
    if (!built) return std::unexpected(std::move(built.error()));
    // These names refer into built, which has to stay alive until the function ends.
    const auto& [links, state] = *built;

    auto node_key = session.node_key(folder);
    if (!node_key) return std::unexpected(FamilyError(std::move(node_key.error())));
    // The folder's own node key serves as the share key: it is sealed to each person below and
    // also seals the card.
    const core::Key& key = node_key->key;

    json::Value members = json::Value::array();
    for (const auto& p : people) {
        // The directory supplies this identity and the receiving key, so the key comparison in
        // create_chosen has to come before this step.
        const core::share::Recipient recipient{p.found.identity.account,
                                               p.found.identity.receiving_digest};
        // One sealed copy per person, made for that recipient together with the share, the folder
        // and the chain's key version.
        auto sealed = core::share::seal_share_key(recipient, p.found.receiving_key, key, *id,
                                                  folder, state.key_version);
        if (!sealed) return core_failure(sealed);
        json::Value member = json::Value::object();
        member["account"] = p.found.account;
        member["sealedKey"] = b64::encode(*sealed);
        members.push_back(std::move(member));
    }

    auto card = share::my_card(session);
    if (!card) return std::unexpected(FamilyError(std::move(card.error())));
    // Read from the same card that is sealed next, so the devices recorded with the kept share
    // match the card that was posted.
    std::vector<core::Id> devices = card_devices(*card);
    // The 1 is this card's revision. It appears again in the request body and in my_card of the
    // kept share, and the three have to change together.
    auto sealed_card =
        core::member_card::seal(key, *id, me, state.key_version, 1, *card, mine.signing);
    if (!sealed_card) return core_failure(sealed_card);

    // Keys of a plain object go out in byte order.
    json::Value body = json::Value::object();
    json::Value card_json = json::Value::object();
    card_json["revision"] = 1;
    card_json["sealed"] = b64::encode(sealed_card->sealed);
    card_json["signature"] = b64::encode(sealed_card->signature);
    body["card"] = std::move(card_json);
    body["id"] = b64::encode(*id);
    json::Value link_texts = json::Value::array();
    for (const auto& link : links) link_texts.push_back(b64::encode(link));
    body["links"] = std::move(link_texts);
    body["members"] = std::move(members);
    body["root"] = b64::encode(folder);

    auto reply = share::post_share(session.api(), *id, links, body);
    if (!reply) return std::unexpected(FamilyError(std::move(reply.error())));
    // A refusal at this point still leaves the folder in the drive; create_chosen moves it to the
    // trash on any error from here.
    if (!reply->ok()) return std::unexpected(refusal(*reply));
    auto answer = reply->json<share::wire::ShareAnswer>();
    if (!answer) return std::unexpected(FamilyError(std::move(answer.error())));
    // The checkpoint is the chain's last link, as every later read checks it.
    const share::Checkpoint checkpoint{state.head.seq, state.head.digest};
    // The callback sets these fields from what was built above, not from the server's answer.
    auto recorded = session.shares().record(answer->share, [&](share::KeptShare& s) {
        s.checkpoint = checkpoint;
        s.my_card = 1;
        s.my_card_devices = devices;
    });
    if (!recorded) return std::unexpected(FamilyError(ApiError::unexpected()));
    return *id;
}

}  // namespace

// ---- records ------------------------------------------------------------------------

nlohmann::ordered_json Choice::to_json() const {
    // An ordered_json keeps the keys in the order they are assigned, so moving a line changes the
    // output.
    nlohmann::ordered_json out;
    out["account"] = account;
    out["name"] = text_or_null(name);
    out["checked"] = checked;
    return out;
}

nlohmann::ordered_json ChosenSpace::to_json() const {
    nlohmann::ordered_json out;
    out["share"] = share;
    out["root"] = root;
    out["name"] = text_or_null(name);
    out["kind"] = kind;
    out["host"] = host;
    out["hostAccount"] = host_account;
    out["hostName"] = text_or_null(host_name);
    out["hostChecked"] = host_checked;
    out["people"] = people;
    out["closingUntil"] =
        closing_until ? nlohmann::ordered_json(*closing_until) : nlohmann::ordered_json(nullptr);
    out["closed"] = closed;
    return out;
}

nlohmann::ordered_json SpacePerson::to_json() const {
    nlohmann::ordered_json out;
    out["account"] = account;
    out["name"] = text_or_null(name);
    out["checked"] = checked;
    out["me"] = me;
    out["host"] = host;
    out["stale"] = stale;
    return out;
}

nlohmann::ordered_json SpacePeople::to_json() const {
    nlohmann::ordered_json out;
    out["space"] = space.to_json();
    // Started as an array so that an empty list goes out as [] and not as null, which a default
    // value would give.
    auto list = nlohmann::ordered_json::array();
    for (const auto& p : people) list.push_back(p.to_json());
    out["people"] = std::move(list);
    auto more = nlohmann::ordered_json::array();
    for (const auto& c : addable) more.push_back(c.to_json());
    out["addable"] = std::move(more);
    out["strict"] = strict;
    return out;
}

// ---- the read side --------------------------------------------------------------------

FamilyResult<Ready> ready_for_space(Families& families) {
    auto answer = families.answer();
    if (!answer || !answer->family) return std::unexpected(FamilyError::NoFamily{});
    wire::FamilyJson& family = *answer->family;
    if (family.role != "member" && family.role != "owner") {
        return std::unexpected(FamilyError::NoFamily{});
    }
    // Has to come before the check below: a family whose state is lapsed is not active either and
    // would otherwise be reported as Unverified.
    if (family.state == "lapsed" || family.plan.state == "lapsed") {
        return std::unexpected(FamilyError(ApiError::http(409, std::string("family_lapsed"))));
    }
    Checked checked = families.checked();
    // Three things stop the call here: an unverified flag, no verified state to take keys from,
    // and a family that is not active. Only past this point does Ready hand out a state to build
    // on.
    if (checked.unverified || !checked.family_state || family.state != "active") {
        return std::unexpected(FamilyError::Unverified{});
    }
    return Ready{std::move(family), std::move(*checked.family_state)};
}

std::vector<Choice> choosable(std::span<const wire::MemberJson> members, const Id& me,
                              const core::family::Family& family, Families& families,
                              const ViewAccount& account) {
    std::vector<Choice> out;
    for (const auto& m : members) {
        if (m.state != "member" && m.state != "owner") continue;
        const auto id = b64::account_id(m.account);
        // The member list only proposes people; the verified family decides. An account without an
        // identity key there is passed over silently, as are an id that does not parse and this
        // account itself.
        if (!id || *id == me || !family.identity_key(*id)) continue;
        Name shown = family::name(families, account, m.account);
        out.push_back(Choice{m.account, std::move(shown.name), shown.checked});
    }
    return out;
}

FamilyResult<std::vector<Choice>> choices(session::RidezSession& session) {
    auto ready = ready_for_space(session.families());
    if (!ready) return std::unexpected(std::move(ready.error()));
    return choosable(ready->family.members, session.context().id, ready->verified,
                     session.families(), view_account(session));
}

FamilyResult<std::vector<Picked>> pick(std::span<const std::string> chosen,
                                       std::span<const Choice> choices,
                                       const core::family::Family& family, const Id& me) {
    if (chosen.empty()) return std::unexpected(FamilyError::NoneChosen{});
    std::vector<Picked> out;
    for (const auto& text : chosen) {
        const auto id = b64::account_id(text);
        if (!id) return std::unexpected(FamilyError::NotInFamily{});
        // This account and repeats are skipped, not refused: a request for A, A and B picks A and
        // B. The test comes before the search among the choices, which do not contain this
        // account.
        if (*id == me || std::any_of(out.begin(), out.end(),
                                     [&](const Picked& p) { return p.account == *id; })) {
            continue;
        }
        // Compared as text, so the caller has to pass the account just as the choice spells it.
        const auto choice = std::find_if(choices.begin(), choices.end(),
                                         [&](const Choice& c) { return c.account == text; });
        if (choice == choices.end()) return std::unexpected(FamilyError::NotInFamily{});
        const auto key = family.identity_key(*id);
        // The choices are a parameter, so the key is looked up in the family again. Here the
        // person is known and the error can carry a name, unlike the two refusals above.
        if (!key) return std::unexpected(FamilyError::NotInFamily{choice->name});
        out.push_back(Picked{*id, *key});
    }
    // Reached when the request named nobody but this account: it passes the first test and still
    // picks no one.
    if (out.empty()) return std::unexpected(FamilyError::NoneChosen{});
    return out;
}

ChosenSpace chosen_view(Families& families, const ViewAccount& account, share::Shares& shares,
                        const share::DriveLookup& drive, const share::KeptShare& kept) {
    ChosenSpace view;
    view.share = b64::encode(kept.id);
    view.root = b64::encode(kept.root);
    view.name = share::root_of(shares, drive, kept).name;
    // A share without a family mark, or with any other space word, is shown as a folder.
    view.kind = kept.family && kept.family->space == "album" ? "album" : "folder";
    view.host = kept.role == "owner";
    view.host_account = kept.owner_uuid;
    Name host = family::name(families, account, kept.owner_uuid);
    view.host_name = std::move(host.name);
    view.host_checked = host.checked;
    // The host holds no member seat and is added here: three members make four people.
    view.people = kept.member_count + 1;
    view.closing_until = kept.closing_until;
    // Set only in the host's view. A closing date is enough by itself, so the space already counts
    // as closed before its state says it has ended.
    view.closed = view.host && (kept.closing_until || ended_state(kept.state));
    return view;
}

namespace {

// The returned function keeps a reference to the session and must not outlive it. A lookup that
// gives nothing ends as no node, without a reason.
share::DriveLookup drive_of(session::RidezSession& session) {
    return [&session](const core::Id& id) -> std::optional<core::feed::LocalNode> {
        auto node = session.local(id);
        if (!node) return std::nullopt;
        return std::move(*node);
    };
}

}  // namespace

ChosenSpace chosen_view(session::RidezSession& session, const share::KeptShare& kept) {
    return chosen_view(session.families(), view_account(session), session.shares(),
                       drive_of(session), kept);
}

// Unnamed spaces come first, then names in byte order, so B, none, A becomes none, A, B. The share
// id decides between equal names, which keeps their order the same from one call to the next.
void sort_spaces(std::vector<ChosenSpace>& spaces) {
    std::stable_sort(spaces.begin(), spaces.end(), [](const ChosenSpace& a, const ChosenSpace& b) {
        if (a.name != b.name) {
            // Reached with at least one side unnamed. Since the names differ, exactly one is
            // missing, and that one sorts first.
            if (!a.name || !b.name) return !a.name;
            return *a.name < *b.name;
        }
        return a.share < b.share;
    });
}

std::vector<ChosenSpace> chosen_spaces(session::RidezSession& session) {
    const ViewAccount account = view_account(session);
    const share::DriveLookup drive = drive_of(session);
    // Read once, and only when an ended space of this host needs it.
    std::optional<std::optional<core::Id>> spaces_root;
    auto in_spaces = [&](const share::KeptShare& s) {
        // The outer optional tells whether the root was looked up, the inner one whether there is
        // any. A failed read is kept as none, so it is not tried again for the next space.
        if (!spaces_root) {
            auto roots = session.roots();
            spaces_root = roots ? (*roots)[core::roots::Root::Spaces].chosen : std::nullopt;
        }
        if (!*spaces_root) return false;
        const auto root = drive(s.root);
        // Only a direct child of the spaces root counts. Once the host trashes the folder or moves
        // it elsewhere, its ended space leaves the list.
        return root && !root->trashed && root->parent == **spaces_root;
    };
    std::vector<ChosenSpace> out;
    for (const auto& s : session.shares().kept().shares) {
        if (!s.chosen) continue;
        // An ended share disappears for a member at once. For the host it stays for as long as
        // in_spaces finds its folder; the test runs only for ended shares, so an open one costs no
        // root lookup.
        if (ended_state(s.state) && !(s.role == "owner" && in_spaces(s))) continue;
        out.push_back(chosen_view(session.families(), account, session.shares(), drive, s));
    }
    sort_spaces(out);
    return out;
}

// ---- the people screen's builders ----------------------------------------------------

void add_people(std::vector<SpacePerson>& people, const sc::ShareState& state, const Id& me,
                std::span<const Id> stale, Families& families, const ViewAccount& account) {
    // Rows are appended, and what people already holds stays. The host flag is not set here.
    for (const auto& m : state.members) {
        SpacePerson person;
        // Written as uuid text, the form addable compares with the account of a choice; the two
        // have to stay spelled alike.
        person.account = b64::uuid(m.account);
        Name shown = family::name(families, account, person.account);
        person.name = std::move(shown.name);
        person.checked = shown.checked;
        person.me = m.account == me;
        person.stale = std::find(stale.begin(), stale.end(), m.account) != stale.end();
        people.push_back(std::move(person));
    }
}

std::vector<Choice> addable(std::span<const Choice> choices, std::span<const SpacePerson> people) {
    std::vector<Choice> out;
    for (const auto& c : choices) {
        // Keeps the order of the choices: A, B and C with B already in the space gives A and C.
        if (std::none_of(people.begin(), people.end(),
                         [&](const SpacePerson& p) { return p.account == c.account; })) {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<Picked> member_keys(const sc::ShareState& state) {
    std::vector<Picked> out;
    out.reserve(state.members.size());
    // These keys are read from the share chain, while the ones pick returns come from the family.
    for (const auto& m : state.members) out.push_back(Picked{m.account, m.key});
    return out;
}

std::optional<core::feed::LocalNode> node_of(session::RidezSession& session,
                                             const std::optional<Id>& id) {
    // No id and no node found end alike, so the caller has a single case to handle.
    if (!id) return std::nullopt;
    auto node = session.local(*id);
    if (!node) return std::nullopt;
    return std::move(*node);
}

// ---- changes ---------------------------------------------------------------------------

FamilyResult<Id> create_chosen(session::RidezSession& session, std::string_view name,
                               std::span<const std::string> accounts, std::uint8_t kind) {
    const std::string trimmed(core::changes::text::trim(name));
    // Tested on the trimmed name and before the family is read, so a bad name ends the call with
    // nothing looked up or made.
    if (!core::meta::names::safe_name(trimmed)) return std::unexpected(FamilyError::SpaceName{});

    auto ready = ready_for_space(session.families());
    if (!ready) return std::unexpected(std::move(ready.error()));
    const Id& me = session.context().id;
    const ViewAccount account = view_account(session);
    // The same filter that choices applies, run again on the current family, so an account that
    // has lost its seat since the screen was shown is refused by pick.
    const std::vector<Choice> listed =
        choosable(ready->family.members, me, ready->verified, session.families(), account);
    auto picked = pick(accounts, listed, ready->verified, me);
    if (!picked) return std::unexpected(std::move(picked.error()));

    // Each person's directory key must be the one the family chain holds.
    std::vector<Person> people;
    people.reserve(picked->size());
    // All people are looked up and compared before the folder is made, so one refused person
    // leaves no folder behind.
    for (const auto& p : *picked) {
        auto found = share::by_account(session.api(), p.account);
        if (!found) return std::unexpected(FamilyError(found.error()));
        if (found->identity.signing_key != p.key) {
            // The name is added only when a choice matches and has one; otherwise the error goes
            // out without a name.
            const auto choice = std::find_if(listed.begin(), listed.end(), [&](const Choice& c) {
                return c.account == found->account && c.name;
            });
            return std::unexpected(
                FamilyError::NotInFamily{choice == listed.end() ? std::nullopt : choice->name});
        }
        people.push_back(Person{p, std::move(*found)});
    }

    // Published before the folder exists, so a failure here leaves no folder to take back.
    if (auto published = share::publish_card(session); !published) {
        return std::unexpected(FamilyError(std::move(published.error())));
    }
    auto identity = session.identity();
    if (!identity) return std::unexpected(FamilyError(std::move(identity.error())));
    OwnerAccess owner = owner_access(session);
    // New spaces go below this root, the same place chosen_spaces searches for the ended spaces of
    // a host.
    auto spaces = family_root(owner, core::roots::Root::Spaces);
    if (!spaces) return std::unexpected(std::move(spaces.error()));
    auto folder = session.create_folder(*spaces, trimmed);
    if (!folder) return std::unexpected(FamilyError(std::move(folder.error())));

    // The kind is cast as it stands; passing a value that SpaceKind names is up to the caller. The
    // same number goes into the notice below.
    const sc::FamilyTag mark{static_cast<core::family::SpaceKind>(kind), ready->verified.id};
    auto made = share_folder(session, **identity, *folder, mark, people);
    if (!made) {
        // Neither recorded nor announced: the folder goes, whatever the trash says.
        (void)session.move_to_trash(*folder);
        return std::unexpected(std::move(made.error()));
    }
    // Each chosen member hears of the space at once. The space stands
    // whatever the send gives: a failure is dropped.
    std::vector<notify::Recipient> told;
    told.reserve(people.size());
    for (const auto& p : people) told.push_back({p.picked.account, p.picked.key});
    (void)notify::tell_added(session, told, *made, ready->verified.id, kind, trimmed);
    return *made;
}

FamilyResult<void> space_remove(session::RidezSession& session, const Id& share_id,
                                const Id& account, bool copy_window) {
    const auto kept = session.shares().share(share_id);
    if (!kept || !kept->chosen) return std::unexpected(FamilyError::NoFamily{});
    const Id& me = session.context().id;
    const bool host = kept->role == "owner";
    // A member can take out only itself; naming someone else is left to the host.
    if (!host && account != me) return std::unexpected(FamilyError::NoFamily{});
    // The host holds no member seat: leaving would drop the share here while
    // it stays open for everyone else.
    if (host && account == me) return std::unexpected(FamilyError::NoFamily{});
    auto identity = session.identity();
    if (!identity) return std::unexpected(FamilyError(std::move(identity.error())));

    // Runs at most twice. If the first post meets a 409 "refused", the second pass reads the chain
    // again and signs a new link on it; another 409 is then returned as a refusal.
    for (int attempt = 1;; ++attempt) {
        auto state = share::chain(session.api(), session.shares(), share_id);
        if (!state) return std::unexpected(FamilyError(state.error()));
        // An account no longer in the chain counts as done: no link is posted, and when it is this
        // account, the share is still forgotten below.
        if (!state->member(account)) break;
        auto link = sc::append(*state, sc::Remove{account}, (*identity)->signing);
        if (!link) return core_failure(link);
        json::Value body = json::Value::object();
        // Only the host's removal carries the copy window; when a member leaves, the argument has
        // no effect.
        if (host) body["copyWindow"] = copy_window;
        body["link"] = b64::encode(*link);
        // Leaving and removing post the same kind of link, but through different calls.
        auto reply = account == me ? share::post_leave(session.api(), share_id, body)
                                   : share::post_link(session.api(), share_id, body);
        if (!reply) return std::unexpected(FamilyError(std::move(reply.error())));
        if (reply->ok()) {
            // The body only serves to update the kept list; one that does not parse leaves the
            // removal a success.
            if (auto answer = reply->json<share::wire::ShareAnswer>()) {
                (void)session.shares().record(answer->share);
            } else if (account == me) {
                // A leave known by its read-back: the list holds the share as ended.
                (void)share::refresh(session.api(), session.shares());
            }
            break;
        }
        // The chain moved on meanwhile: read it and build on it once more.
        if (attempt == 1 && reply->status == 409 && reply->api_error() == "refused") continue;
        return std::unexpected(refusal(*reply));
    }
    // Comes after record and refresh, which work on the same list; in the other order they could
    // bring back the share just left.
    if (account == me) session.shares().forget_share(share_id);
    return {};
}

}  // namespace ridez_desktop::family::chosen
