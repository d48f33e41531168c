/*
 * Turns each request of the family sheet into steps on the current session and one answer, JSON or
 * an error text. A command gets the session first and leaves with its error if there is none, then
 * reads the ids it was given, then acts. After a change to the family it calls `changed` and hands
 * any notice to other people to a background job whose result is dropped, so a failed notice never
 * turns a finished change into an error. Where the change would hide the recipients, they are
 * collected beforehand.
 */
#include "shell/family/commands.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "api/explain.hpp"
#include "b64/b64.hpp"
#include "family/error.hpp"
#include "family/families.hpp"
#include "family/invitations.hpp"
#include "family/leave.hpp"
#include "family/owner.hpp"
#include "family/owning.hpp"
#include "family/view.hpp"
#include "notify/events.hpp"
#include "session/session.hpp"
#include "share/error.hpp"
#include "share/inbox.hpp"
#include "share/invite.hpp"
#include "share/people.hpp"
#include "spaces/open.hpp"

namespace kovra_ridez::shell::family {

namespace rd = ridez_desktop;
namespace fam = rd::family;
using Json = nlohmann::ordered_json;

namespace {

// The owner's steps over the session, with the refresh the rest of the
// program runs (which also relists who added the spaces' items).
fam::OwnerAccess owner_steps(rd::session::RidezSession& s) {
    auto access = fam::owner_access(s);
    // The closure keeps a reference to the session, so the access must not outlive it; the
    // commands hold the session in `s` for as long as they use the access. What a good refresh
    // returns is dropped, since this step reports only success or failure.
    access.refresh = [&s]() -> fam::FamilyResult<void> {
        auto changed = fam::refresh(s);
        if (!changed) return std::unexpected(std::move(changed.error()));
        return {};
    };
    return access;
}

std::unexpected<std::string> failed(const fam::FamilyError& error) {
    return std::unexpected(text(error));
}

// A checked invitation by the exact text of its family id: the checked list
// first, then the page's hidden ones.
std::optional<fam::Invitation> invitation_named(rd::session::RidezSession& s,
                                                std::string_view family) {
    if (auto found = fam::invitation_named(s.families(), family)) return found;
    for (auto& hidden : fam::view(s).hidden_invitations)
        if (hidden.family == family) return std::move(hidden);
    return std::nullopt;
}

// The person among the family's people.
std::optional<rd::notify::Recipient> among(const std::vector<rd::notify::Recipient>& people,
                                           const Id& account) {
    // The callers take "not found" as nobody to tell and send no notice; the change already made
    // stands.
    auto it = std::find_if(people.begin(), people.end(),
                           [&](const rd::notify::Recipient& r) { return r.account == account; });
    if (it == people.end()) return std::nullopt;
    return *it;
}

}  // namespace

Answer view(const std::shared_ptr<AppHandle>& app, bool refresh) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    if (refresh) {
        // A failed refresh ends the command, so the page is never given an older record as if it
        // had just been read.
        if (auto changed = fam::refresh(**s); !changed) return failed(changed.error());
    }
    return fam::view(**s).to_json();
}

Answer find(const std::shared_ptr<AppHandle>& app, std::string_view username) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& session = **s;
    rd::share::BookAccess book = rd::share::book_access(session);
    auto found = rd::share::find(book, session.shares().found_people(), username,
                                 session.api().clock().now_ms());
    Json out = Json::object();
    if (!found) {
        // Seen as a family error, one outcome can be told apart from the real failures. A name
        // without an account answers with a null candidate and `notOnRidez` true, while another
        // error goes back as text.
        const fam::FamilyError error(found.error());
        if (!error.is<fam::FamilyError::NotOnRidez>()) return failed(error);
        out["candidate"] = nullptr;
        out["notOnRidez"] = true;
        return out;
    }
    const auto& [person, trust] = *found;
    out["candidate"] = fam::Candidate{person.account, person.name, trust}.to_json();
    out["notOnRidez"] = false;
    return out;
}

Answer storage(const std::shared_ptr<AppHandle>& app) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto quota = (*s)->quota();
    // The quota fails with an API error rather than a family one, so it is explained by the API's
    // own texts and not by `failed`.
    if (!quota) return std::unexpected(rd::api::explain(quota.error()));
    return quota->to_json();
}

Answer plan(const std::shared_ptr<AppHandle>& app) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto access = owner_steps(**s);
    // Past the session check there is no error case here: what `fam::plan` gives is turned into
    // JSON as it is.
    return fam::plan(access).to_json();
}

Answer invitation(const std::shared_ptr<AppHandle>& app, std::string_view family) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    // Malformed text is turned away here with its own error; a well-formed id that matches no
    // invitation gets NoFamily below.
    auto id = item(family);
    if (!id) return std::unexpected(std::move(id.error()));
    auto found = invitation_named(**s, family);
    if (!found) return failed(fam::FamilyError::NoFamily{});
    auto member = fam::member_access(**s);
    // The owner and the time of the invitation come from the record found above; the caller
    // supplies nothing but the family id.
    auto checked = fam::check_invitation(member, *id, found->owner, found->invited_at_ms);
    if (!checked) return failed(checked.error());
    return checked->to_json();
}

Answer answer(const std::shared_ptr<AppHandle>& app, std::string_view family,
              std::string_view action) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto id = item(family);
    if (!id) return std::unexpected(std::move(id.error()));
    auto& session = **s;

    // Both words share one call, with true for "hide" and false for "show". It gives no result to
    // check, so this branch cannot fail.
    if (action == "hide" || action == "show") {
        fam::hide_invitation(session.families(), *id, action == "hide");
    } else if (action == "block") {
        const auto found = invitation_named(session, family);
        // The record keeps the owner as text. Text that does not read as an account id ends the
        // same way as an invitation that was not found.
        const auto owner = found ? rd::b64::account_id(found->owner) : std::nullopt;
        if (!owner) return failed(fam::FamilyError::NoFamily{});
        if (auto blocked = rd::share::block(session.api(), session.shares(), *owner, true);
            !blocked) {
            return std::unexpected(rd::share::explain(blocked.error()));
        }
        // The block goes through the shares, so the family record is read again before the change
        // is announced. If that read fails the command answers with an error although the block
        // has been made.
        if (auto changed = fam::refresh(session); !changed) return failed(changed.error());
    } else if (action == "accept") {
        auto access = owner_steps(session);
        if (auto joined = fam::accept(access, *id); !joined) return failed(joined.error());
        // Asked for only after joining succeeded. If the people cannot be had, the answer is still
        // a success and no notice is sent.
        if (auto people = rd::notify::family_people(session)) {
            background(app, *s, [people = std::move(*people)](rd::session::RidezSession& held) {
                (void)rd::notify::tell_membership(held, people.second, people.first, true);
            });
        }
    } else if (action == "decline") {
        auto member = fam::member_access(session);
        // Leaving comes first: if it fails, the command returns before the invitation is marked
        // declined, so it can still be answered.
        if (auto left = fam::remove_self(member, *id); !left) return failed(left.error());
        fam::decline(session.families(), *id);
        if (auto changed = fam::refresh(session); !changed) return failed(changed.error());
    } else {
        // Returns before `changed` is reached, as nothing was done.
        return refused("common.unknown_action");
    }
    changed(*app, session);
    return nullptr;
}

Answer report(const std::shared_ptr<AppHandle>& app, std::string_view family,
              std::string_view reason, std::optional<std::string_view> note) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto id = item(family);
    if (!id) return std::unexpected(std::move(id.error()));
    const auto shares = (*s)->shares().all();
    // A share outside a family has no `family`, so that test must precede the reads through it.
    // Another space of the same family is passed over, and so is an album share marked `chosen`.
    const auto album = std::find_if(shares.begin(), shares.end(), [&](const auto& kept) {
        return kept.family && kept.family->id == *id && kept.family->space == "album" &&
               !kept.chosen;
    });
    if (album == shares.end()) return failed(fam::FamilyError::NoFamily{});
    if (auto sent = rd::share::report((*s)->api(), album->id, reason, note); !sent) {
        return std::unexpected(rd::share::explain(sent.error()));
    }
    return nullptr;
}

Answer setup(const std::shared_ptr<AppHandle>& app) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto access = owner_steps(**s);
    if (auto made = fam::setup(access); !made) return failed(made.error());
    changed(*app, **s);
    // Answers with the whole page record, so the page can show the new family without asking
    // again.
    return fam::view(**s).to_json();
}

Answer invite(const std::shared_ptr<AppHandle>& app, std::string_view account) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    const auto id = rd::b64::account_id(account);
    if (!id) return refused("common.bad_item");
    auto access = owner_steps(**s);
    if (auto invited = fam::invite(access, *id); !invited) return failed(invited.error());
    changed(*app, **s);
    // Read after the invitation was made, because the invitee is looked up among these people. If
    // the list or the account is missing, only the notice is lost.
    if (auto people = rd::notify::family_people(**s)) {
        if (auto invitee = among(people->second, *id)) {
            background(app, *s,
                       [family = people->first, invitee = *invitee](rd::session::RidezSession& held) {
                           (void)rd::notify::tell_family_invite(held, invitee, family);
                       });
        }
    }
    return nullptr;
}

Answer member(const std::shared_ptr<AppHandle>& app, std::string_view account,
              std::string_view action, std::optional<bool> copy_window,
              std::optional<std::uint64_t> limit) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    const auto id = rd::b64::account_id(account);
    if (!id) return refused("common.bad_item");
    auto& session = **s;

    // Taken before the chain changes, and only for someone who joined: an
    // invitation taken back tells nobody.
    std::optional<std::pair<Id, std::vector<rd::notify::Recipient>>> snapshot;
    if (action == "remove") {
        const auto current = session.families().current();
        const bool joined =
            current && std::any_of(current->members.begin(), current->members.end(),
                                   [&](const auto& m) {
                                       // Read as an id: the argument may come in capitals.
                                       return m.state == "member" &&
                                              rd::b64::account_id(m.account) == id;
                                   });
        // For an account listed with another state, such as an open invitation, `joined` is false
        // and the snapshot stays empty. It also stays empty when the people cannot be had, and the
        // removal then goes on without a notice.
        if (joined) snapshot = rd::notify::family_people(session);
    }

    auto access = owner_steps(session);
    // The same value goes to the removal and to the notice, so the person is told what was
    // actually granted.
    const bool window = copy_window.value_or(true);
    if (action == "limit") {
        // A missing limit is passed on as none, not replaced by a number.
        if (auto set = fam::set_limit(access, *id, limit); !set) return failed(set.error());
    } else if (action == "remove") {
        if (auto removed = fam::remove(access, *id, window); !removed) {
            return failed(removed.error());
        }
    } else {
        return refused("common.unknown_action");
    }
    changed(*app, session);
    // Empty after "limit", so a changed limit sends no notice.
    if (snapshot) {
        if (auto removed = among(snapshot->second, *id)) {
            background(app, *s,
                       [family = snapshot->first, removed = *removed,
                        window](rd::session::RidezSession& held) {
                           (void)rd::notify::tell_removed(held, removed, family, window);
                       });
        }
    }
    return nullptr;
}

Answer dissolve(const std::shared_ptr<AppHandle>& app, bool copy_window) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    // Before the chain says the family is over, so the notice still finds
    // the members: afterwards the record lists none as a member.
    auto people = rd::notify::family_people(**s);
    // Also read before the end, since it is drawn from the current family record that dissolving
    // changes.
    auto accepted = rd::notify::events::accepted((*s)->families().current());
    auto access = owner_steps(**s);
    // Returning here drops the collected people, so nobody is told of an end that did not happen.
    if (auto ended = fam::dissolve(access, copy_window); !ended) return failed(ended.error());
    changed(*app, **s);
    if (people) {
        // The job may run after this command has returned, so it owns its lists and is given the
        // session as `held`.
        background(app, *s,
                   [people = std::move(*people), accepted = std::move(accepted),
                    copy_window](rd::session::RidezSession& held) {
                       (void)rd::notify::tell_dissolved(held, people.second, accepted,
                                                        people.first, copy_window);
                   });
    }
    return nullptr;
}

}  // namespace kovra_ridez::shell::family
