/*
 * Builds, decodes and folds the links of a family's chain into a Family value. start writes the
 * body that genesis later parses, and append writes the bodies that decode_event parses, so each
 * pair must agree byte for byte. verify hands both parsers to the chain fold through Ops, and
 * append uses the same Ops to build the next link. The shape of the bytes is judged while parsing
 * and mostly fails as Format; who may do what is judged in Family::apply and fails as Refused.
 */
#include "family.hpp"

#include <algorithm>

namespace kovra_ridez_core::family {

namespace {

// These numbers are written into signed links, so changing or reusing one would make existing
// chains decode differently or not at all.
constexpr std::uint8_t type_add_member = 2;
constexpr std::uint8_t type_remove_member = 3;
constexpr std::uint8_t type_retired = 4;  // never valid; a chain holding one is refused
constexpr std::uint8_t type_add_space = 5;
constexpr std::uint8_t type_dissolve = 6;

using chain::detail::Overload;

using Ops = chain::Ops<Family, FamilyEvent, &genesis, &decode_event>;

}  // namespace

// In each branch the checks come before the first write, which is what leaves the family unchanged
// on refusal. The first test makes dissolution final: after it even the owner's events are
// refused.
Result<void> Family::apply(const FamilyEvent& event, const PublicKey& author) {
    if (dissolved) return fail(Error::Refused);
    const bool by_owner = author == owner_key;
    // Searches current members only. The owner is not in that list, so AddMember has to test for
    // the owner's account separately.
    auto current = [this](const Id& account) {
        return std::find_if(members.begin(), members.end(),
                            [&](const Member& m) { return m.account == account; });
    };
    auto r = std::visit(
        Overload{
            [&](const AddMember& e) -> Result<void> {
                if (!by_owner || e.account == owner || current(e.account) != members.end())
                    return fail(Error::Refused);
                // A key stays bound to the account it was first admitted for, even after that
                // member leaves. If A joined with key K and was removed, K may come back for A but
                // not for B. An account may, however, return with a new key.
                if (auto it = key_accounts.find(e.key);
                    it != key_accounts.end() && it->second != e.account)
                    return fail(Error::Refused);
                // The owner is not counted: with five members listed, a sixth is refused until one
                // is removed.
                if (members.size() >= max_members) return fail(Error::Refused);
                // For a returning key emplace keeps the old entry, which by the check above
                // already names this account.
                key_accounts.emplace(e.key, e.account);
                members.push_back(Member{.key = e.key, .account = e.account});
                return {};
            },
            [&](const RemoveMember& e) -> Result<void> {
                auto it = current(e.account);
                // The owner may remove any listed member, and a member may remove itself by
                // signing with its current key. The end test must come first, since it->key is
                // read after it.
                if (it == members.end() || !(by_owner || author == it->key))
                    return fail(Error::Refused);
                members.erase(it);
                return {};
            },
            [&](const AddSpace& e) -> Result<void> {
                // Only the share must be unique. Listing it again under another kind is refused,
                // while two shares of one kind may both be listed.
                if (!by_owner || std::any_of(spaces.begin(), spaces.end(),
                                             [&](const Space& s) { return s.share == e.share; }))
                    return fail(Error::Refused);
                spaces.push_back(Space{.kind = e.kind, .share = e.share});
                return {};
            },
            [&](const Dissolve&) -> Result<void> {
                if (!by_owner) return fail(Error::Refused);
                dissolved = true;
                return {};
            },
        },
        event);
    // A refused event leaves last_event and last_author at the last accepted one.
    if (!r) return r;
    last_event = event;
    last_author = author;
    return {};
}

std::optional<PublicKey> Family::identity_key(const Id& account) const {
    // The owner needs its own test because member() searches a list without it.
    if (account == owner) return owner_key;
    if (auto m = member(account)) return m->key;
    return std::nullopt;
}

std::optional<Member> Family::member(const Id& account) const {
    for (const auto& m : members)
        if (m.account == account) return m;
    return std::nullopt;
}

std::optional<Id> Family::space(SpaceKind kind) const {
    for (const auto& s : spaces)
        if (s.kind == kind) return s.share;
    return std::nullopt;
}

Result<Bytes> start(const Id& family_id, const Id& owner_account,
                    const manifest::SigningIdentity& owner) {
    using kovra_ridez_core::append;
    if (is_zero(family_id) || is_zero(owner_account)) return fail(Error::Format);
    Bytes body;
    // The body is the 16-byte account followed by the 32-byte key, 48 bytes in all, which is the
    // size that genesis insists on.
    append(body, owner_account);
    append(body, ByteView(owner.public_key()));
    return chain::link(chain::kind_family, family_id, std::nullopt, chain::genesis_event, body,
                       owner);
}

Result<Bytes> append(const Family& family, const FamilyEvent& event,
                     const manifest::SigningIdentity& signer) {
    using kovra_ridez_core::append;
    // Mirrors the checks of decode_event, so that no link is built whose body could not be read
    // back.
    const bool valid = std::visit(
        Overload{
            [](const AddMember& e) { return !is_zero(e.account) && prim::strong_key(e.key); },
            [](const RemoveMember& e) { return !is_zero(e.account); },
            [](const AddSpace& e) {
                return !is_zero(e.share) && known_kind(static_cast<std::uint8_t>(e.kind));
            },
            [](const Dissolve&) { return true; },
        },
        event);
    if (!valid) return fail(Error::Format);

    // The callback writes the event body and returns its type number. Field order matters:
    // AddSpace, for example, is 16 bytes of share and then one kind byte, the 17 bytes that
    // decode_event expects.
    return chain::next_link<Ops>(
        chain::kind_family, family.id, family.head, family, event, signer, [&](Bytes& body) {
            return std::visit(Overload{
                                  [&](const AddMember& e) {
                                      append(body, e.account);
                                      append(body, e.key);
                                      return type_add_member;
                                  },
                                  [&](const RemoveMember& e) {
                                      append(body, e.account);
                                      return type_remove_member;
                                  },
                                  [&](const AddSpace& e) {
                                      append(body, e.share);
                                      body.push_back(static_cast<std::uint8_t>(e.kind));
                                      return type_add_space;
                                  },
                                  [&](const Dissolve&) { return type_dissolve; },
                              },
                              event);
        });
}

Result<Family> verify(const Id& family_id, std::span<const Bytes> links,
                      const std::optional<chain::Head>& checkpoint) {
    return chain::fold<Ops>(chain::kind_family, family_id, links, checkpoint, &Family::head);
}

Result<Family> genesis(const chain::Link& link, const Id& family_id) {
    if (link.event_type != chain::genesis_event || link.body.size() != 48)
        return fail(Error::Format);
    const ByteView account = link.body.first(16), key = link.body.subspan(16, 32);
    if (is_zero(account) || !prim::strong_key(key)) return fail(Error::Format);
    // The founding link must be signed with the very key that it names as the owner's.
    if (!std::equal(key.begin(), key.end(), link.author.begin())) return fail(Error::Refused);
    Family f;
    f.id = family_id;
    f.owner = take<16>(account);
    f.owner_key = link.author;
    // Binding the owner's key here makes AddMember refuse it for any other account. last_event
    // stays empty, as genesis is not a FamilyEvent.
    f.key_accounts.emplace(f.owner_key, f.owner);
    f.last_author = f.owner_key;
    return f;
}

Result<FamilyEvent> decode_event(const chain::Link& link) {
    const ByteView b = link.body;
    switch (link.event_type) {
        case type_add_member:
            // The size test comes first because the slices after it rely on it: 16 bytes of
            // account and 32 of key.
            if (b.size() != 48 || is_zero(b.first(16)) || !prim::strong_key(b.subspan(16)))
                return fail(Error::Format);
            return AddMember{.key = take<32>(b.subspan(16)), .account = take<16>(b)};
        case type_remove_member:
            if (b.size() != 16 || is_zero(b)) return fail(Error::Format);
            return RemoveMember{.account = take<16>(b)};
        case type_retired:
            // Refused sets this number apart from unknown ones, which give Format.
            return fail(Error::Refused);
        case type_add_space:
            if (b.size() != 17 || is_zero(b.first(16)) || !known_kind(b[16]))
                return fail(Error::Format);
            return AddSpace{.kind = static_cast<SpaceKind>(b[16]), .share = take<16>(b)};
        case type_dissolve:
            if (!b.empty()) return fail(Error::Format);
            return Dissolve{};
        default:
            return fail(Error::Format);
    }
}

}  // namespace kovra_ridez_core::family
