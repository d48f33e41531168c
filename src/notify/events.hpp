// Single notices, sent at once and never batched: invitations, people joining
// or leaving the family, a member removed, the family dissolved, a family
// space closing, and being added to a space. Each goes through `send_once`;
// its failure is the caller's to drop, since the command itself succeeded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "family/checked.hpp"
#include "family/records.hpp"
#include "notify/body.hpp"
#include "notify/sending.hpp"

namespace ridez_desktop::notify {

// How long a copy window or a closing space lasts: 7 days.
inline constexpr std::uint64_t copy_window_ms = 604'800'000;

namespace events {

// A body of `kind`, signed with the user name unless it is empty.
kovra_ridez_core::notify::NoticeBody body(std::string_view username,
                                          kovra_ridez_core::notify::NoticeKind kind);

// The family id and its people, owner first, in the order of the verified
// family state; none without a checked family.
std::optional<std::pair<kovra_ridez_core::Id, std::vector<Recipient>>> family_people(
    const family::Checked& checked);

// The accounts of the family record whose state is "member" or "owner".
std::vector<kovra_ridez_core::Id> accepted(const std::optional<family::wire::FamilyJson>& family);

// The people less those who never accepted, in the people's order.
std::vector<Recipient> only_accepted(std::span<const Recipient> people,
                                     std::span<const kovra_ridez_core::Id> accepted);

// The bodies of the single notices. `until` is the deadline of a copy window
// or closing space, none when there is none.
kovra_ridez_core::notify::NoticeBody added_body(std::string_view username,
                                                const kovra_ridez_core::Id& share,
                                                const kovra_ridez_core::Id& family,
                                                std::uint8_t space_kind, std::string_view name);
kovra_ridez_core::notify::NoticeBody share_invite_body(std::string_view username,
                                                       const kovra_ridez_core::Id& share,
                                                       bool file, std::string_view name);
kovra_ridez_core::notify::NoticeBody family_body(std::string_view username,
                                                 kovra_ridez_core::notify::NoticeKind kind,
                                                 const kovra_ridez_core::Id& family,
                                                 std::optional<kovra_ridez_core::Id> member,
                                                 std::optional<std::uint64_t> until);
kovra_ridez_core::notify::NoticeBody closing_body(std::string_view username,
                                                  const kovra_ridez_core::Id& share,
                                                  const kovra_ridez_core::Id& family,
                                                  std::uint8_t space_kind, std::string_view name,
                                                  std::uint64_t until);

}  // namespace events

// ---- through the signed-in session ---------------------------------------------------

template <class Session>
kovra_ridez_core::notify::NoticeBody body(Session& session, kovra_ridez_core::notify::NoticeKind kind) {
    return events::body(session.context().username, kind);
}

template <class Session>
std::optional<std::pair<kovra_ridez_core::Id, std::vector<Recipient>>> family_people(
    Session& session) {
    return events::family_people(session.families().checked());
}

// I was added to the family space of `share`.
template <class Session>
api::ApiResult<void> tell_added(Session& session, std::span<const Recipient> recipients,
                                const kovra_ridez_core::Id& share, const kovra_ridez_core::Id& family,
                                std::uint8_t space_kind, std::string_view name) {
    return send_once(session, recipients, Topic{Topic::About::ShareInvite, share},
                     events::added_body(session.context().username, share, family, space_kind, name));
}

template <class Session>
api::ApiResult<void> tell_share_invite(Session& session, const Recipient& invitee,
                                       const kovra_ridez_core::Id& share, bool file,
                                       std::string_view name) {
    return send_once(session, std::span(&invitee, 1), Topic{Topic::About::ShareInvite, share},
                     events::share_invite_body(session.context().username, share, file, name));
}

template <class Session>
api::ApiResult<void> tell_family_invite(Session& session, const Recipient& invitee,
                                        const kovra_ridez_core::Id& family) {
    return send_once(session, std::span(&invitee, 1), Topic{Topic::About::FamilyInvite, family},
                     events::family_body(session.context().username,
                                         kovra_ridez_core::notify::NoticeKind::FamilyInvite, family,
                                         std::nullopt, std::nullopt));
}

// `joined` when I joined the family, clear when I left it.
template <class Session>
api::ApiResult<void> tell_membership(Session& session, std::span<const Recipient> recipients,
                                     const kovra_ridez_core::Id& family, bool joined) {
    using kovra_ridez_core::notify::NoticeKind;
    return send_once(session, recipients, Topic{Topic::About::Family, family},
                     events::family_body(session.context().username,
                                         joined ? NoticeKind::FamilyJoined : NoticeKind::FamilyLeft,
                                         family, session.context().id, std::nullopt));
}

template <class Session>
api::ApiResult<void> tell_removed(Session& session, const Recipient& removed,
                                  const kovra_ridez_core::Id& family, bool copy_window) {
    std::optional<std::uint64_t> until;
    if (copy_window) until = session.api().clock().now_ms() + copy_window_ms;
    return send_once(session, std::span(&removed, 1), Topic{Topic::About::Family, family},
                     events::family_body(session.context().username,
                                         kovra_ridez_core::notify::NoticeKind::FamilyRemoved,
                                         family, removed.account, until));
}

// Only the people who accepted: invited members who never did are not told.
// `accepted` is taken from the family record before the family ended: the
// record refreshed after a dissolve lists nobody as a member any more.
template <class Session>
api::ApiResult<void> tell_dissolved(Session& session, std::span<const Recipient> people,
                                    std::span<const kovra_ridez_core::Id> accepted,
                                    const kovra_ridez_core::Id& family, bool copy_window) {
    std::optional<std::uint64_t> until;
    if (copy_window) until = session.api().clock().now_ms() + copy_window_ms;
    const auto told = events::only_accepted(people, accepted);
    return send_once(session, told, Topic{Topic::About::Family, family},
                     events::family_body(session.context().username,
                                         kovra_ridez_core::notify::NoticeKind::FamilyDissolved,
                                         family, std::nullopt, until));
}

// The same with the accepted people of the record held now.
template <class Session>
api::ApiResult<void> tell_dissolved(Session& session, std::span<const Recipient> people,
                                    const kovra_ridez_core::Id& family, bool copy_window) {
    const auto accepted = events::accepted(session.families().current());
    return tell_dissolved(session, people, accepted, family, copy_window);
}

template <class Session>
api::ApiResult<void> tell_closing(Session& session, std::span<const Recipient> recipients,
                                  const kovra_ridez_core::Id& share, const kovra_ridez_core::Id& family,
                                  std::uint8_t space_kind, std::string_view name) {
    return send_once(session, recipients, Topic{Topic::About::FamilySpace, share},
                     events::closing_body(session.context().username, share, family, space_kind,
                                          name, session.api().clock().now_ms() + copy_window_ms));
}

}  // namespace ridez_desktop::notify
