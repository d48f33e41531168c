/*
 * Folds a signed chain of links into the state of one share and writes new links for it. Raw links
 * become a starting state through genesis or a typed event through decode_event, which check only
 * form and the genesis author. Whether an event is allowed, given the author and what came before,
 * is decided in ShareState::apply. The writers, start and append, must produce exactly the body
 * layouts the two parsers read.
 */
#include "share_chain.hpp"

#include <algorithm>
#include <limits>

namespace kovra_ridez_core::share_chain {

namespace {

// These codes are stored in links and matched again in decode_event, so changing one makes
// existing chains unreadable or gives them another meaning.
constexpr std::uint8_t type_add = 2;
constexpr std::uint8_t type_set_role = 3;
constexpr std::uint8_t type_remove = 4;
constexpr std::uint8_t type_rekey = 5;
constexpr std::uint8_t type_close = 6;
constexpr std::uint8_t type_family_tag = 7;

using chain::detail::Overload;

// Tests the raw byte before it is cast to Role, so a decoded Role is Viewer or Editor and nothing
// else.
bool known_role(std::uint8_t r) {
    return r == static_cast<std::uint8_t>(Role::Viewer) ||
           r == static_cast<std::uint8_t>(Role::Editor);
}

using Ops = chain::Ops<ShareState, ShareEvent, &genesis, &decode_event>;

}  // namespace

// Each branch makes all its checks before its first change, which is what leaves the state
// untouched on failure. A new event type must keep that order.
Result<void> ShareState::apply(const ShareEvent& event, const PublicKey& author) {
    if (closed) return fail(Error::Refused);
    const bool by_owner = author == owner_key;
    // Searches current members only; the owner is not among them, and a removed account is no
    // longer found.
    auto current = [this](const Id& account) {
        return std::find_if(members.begin(), members.end(),
                            [&](const ShareMember& m) { return m.account == account; });
    };
    auto r = std::visit(Overload{
                            [&](const Add& e) -> Result<void> {
                                const ShareMember& m = e.member;
                                if (!by_owner || is_zero(m.account) || m.account == owner ||
                                    current(m.account) != members.end())
                                    return fail(Error::Refused);
                                // A key stays tied to the first account that used it, even after
                                // removal. If A joined with key K and was removed, B cannot be
                                // added with K, but A can return with it.
                                if (auto it = key_accounts.find(m.key);
                                    it != key_accounts.end() && it->second != m.account)
                                    return fail(Error::Refused);
                                // Counts current members without the owner, so a removal frees a
                                // place: with 100 members an Add is refused, with 99 it passes.
                                if (members.size() >= max_members) return fail(Error::Refused);
                                key_accounts.emplace(m.key, m.account);
                                // An account that returns with a new key replaces its latest key
                                // here, while key_accounts keeps the old key as well.
                                account_keys.insert_or_assign(m.account, m.key);
                                if (m.role == Role::Editor) editor_keys.emplace(m.account, m.key);
                                members.push_back(m);
                                return {};
                            },
                            [&](const SetRole& e) -> Result<void> {
                                auto it = current(e.account);
                                // Setting the role a member already has is refused, so an accepted
                                // SetRole is a real change.
                                if (it == members.end() || !by_owner || it->role == e.role)
                                    return fail(Error::Refused);
                                it->role = e.role;
                                // Only a promotion is recorded. A later change to Viewer leaves
                                // the pair in editor_keys, so author_keys still returns that key.
                                if (e.role == Role::Editor)
                                    editor_keys.emplace(it->account, it->key);
                                return {};
                            },
                            [&](const Remove& e) -> Result<void> {
                                auto it = current(e.account);
                                // The owner can remove any member, and a member can leave by
                                // signing with its own current key. The end test must come first
                                // because the last test reads through the iterator.
                                if (it == members.end() || !(by_owner || author == it->key))
                                    return fail(Error::Refused);
                                // Only the membership goes; key_accounts, account_keys and
                                // editor_keys keep their entries for this account.
                                members.erase(it);
                                return {};
                            },
                            [&](const Rekey& e) -> Result<void> {
                                // A root may be used once per chain, the genesis root included.
                                // The limit on the version keeps the increment from wrapping to 0,
                                // which the share key functions reject as invalid.
                                if (!by_owner || is_zero(e.root) || roots.contains(e.root) ||
                                    key_version == std::numeric_limits<std::uint32_t>::max())
                                    return fail(Error::Refused);
                                roots.insert(e.root);
                                root = e.root;
                                // Genesis starts at 1, so a chain with two rekeys is at version 3.
                                ++key_version;
                                return {};
                            },
                            [&](const Close&) -> Result<void> {
                                if (!by_owner) return fail(Error::Refused);
                                // Final: the test at the top of apply refuses every later event,
                                // including another Close.
                                closed = true;
                                return {};
                            },
                            [&](const FamilyTag& e) -> Result<void> {
                                // last_event is empty only until the first event succeeds, so the
                                // tag must directly follow genesis and can occur at most once.
                                if (!by_owner || last_event || is_zero(e.family))
                                    return fail(Error::Refused);
                                family = e;
                                return {};
                            },
                        },
                        event);
    if (!r) return r;
    last_event = event;
    last_author = author;
    return {};
}

std::optional<Access> ShareState::access(const Id& account) const {
    // The owner is not in members and has to be tested first. Removed accounts and strangers get
    // nullopt; closed is not consulted.
    if (account == owner) return Access::Owner;
    if (auto m = member(account)) return m->role == Role::Editor ? Access::Editor : Access::Viewer;
    return std::nullopt;
}

std::optional<ShareMember> ShareState::member(const Id& account) const {
    for (const auto& m : members)
        if (m.account == account) return m;
    return std::nullopt;
}

std::optional<PublicKey> ShareState::identity_key(const Id& account) const {
    // Read from the history rather than from members, so it still answers after a removal.
    if (auto it = account_keys.find(account); it != account_keys.end()) return it->second;
    return std::nullopt;
}

std::vector<PublicKey> ShareState::author_keys(const Id& account) const {
    // The owner signs with one key for the whole chain. Other accounts get each key they ever held
    // as editor, and an account that was only a viewer gets an empty list.
    if (account == owner) return {owner_key};
    // The set is ordered by account, then key.
    std::vector<PublicKey> keys;
    for (auto it = editor_keys.lower_bound({account, PublicKey{}});
         it != editor_keys.end() && it->first == account; ++it)
        keys.push_back(it->second);
    return keys;
}

Result<Bytes> start(const Id& share_id, const Id& owner_account,
                    const manifest::SigningIdentity& owner, const Id& root_id) {
    using kovra_ridez_core::append;
    if (is_zero(share_id) || is_zero(owner_account) || is_zero(root_id)) return fail(Error::Format);
    // The body is account 16, key 32, root 16: the 64 bytes genesis expects. The key written is
    // the signer's own, since genesis refuses a body key that differs from the link's author.
    Bytes body;
    append(body, owner_account);
    append(body, ByteView(owner.public_key()));
    append(body, root_id);
    return chain::link(chain::kind_share, share_id, std::nullopt, chain::genesis_event, body,
                       owner);
}

Result<Bytes> append(const ShareState& state, const ShareEvent& event,
                     const manifest::SigningIdentity& signer) {
    using kovra_ridez_core::append;
    // Only values that decode again may be written.
    const bool valid = std::visit(
        Overload{
            [](const Add& e) {
                // Repeats the checks decode_event makes on keys, roles and kinds. Remove, Rekey
                // and Close take the generic branch, as their encodings hold nothing beyond a
                // length that could fail to decode.
                return prim::strong_key(e.member.key) &&
                       known_role(static_cast<std::uint8_t>(e.member.role));
            },
            [](const SetRole& e) { return known_role(static_cast<std::uint8_t>(e.role)); },
            [](const FamilyTag& e) {
                return !is_zero(e.family) && family::known_kind(static_cast<std::uint8_t>(e.kind));
            },
            [](const auto&) { return true; },
        },
        event);
    if (!valid) return fail(Error::Format);

    return chain::next_link<Ops>(
        chain::kind_share, state.share, state.head, state, event, signer, [&](Bytes& body) {
            // Fills the body and returns the type code to go with it. Add writes 16 + 32 + 1 = 49
            // bytes, SetRole and FamilyTag 17, Remove and Rekey 16, Close none. std::visit needs
            // the same return type from each branch, here std::uint8_t.
            return std::visit(Overload{
                                  [&](const Add& e) {
                                      append(body, e.member.account);
                                      append(body, e.member.key);
                                      body.push_back(static_cast<std::uint8_t>(e.member.role));
                                      return type_add;
                                  },
                                  [&](const SetRole& e) {
                                      append(body, e.account);
                                      body.push_back(static_cast<std::uint8_t>(e.role));
                                      return type_set_role;
                                  },
                                  [&](const Remove& e) {
                                      append(body, e.account);
                                      return type_remove;
                                  },
                                  [&](const Rekey& e) {
                                      append(body, e.root);
                                      return type_rekey;
                                  },
                                  [&](const Close&) { return type_close; },
                                  [&](const FamilyTag& e) {
                                      append(body, e.family);
                                      body.push_back(static_cast<std::uint8_t>(e.kind));
                                      return type_family_tag;
                                  },
                              },
                              event);
        });
}

Result<ShareState> verify(const Id& share_id, std::span<const Bytes> links,
                          const std::optional<chain::Head>& checkpoint) {
    return chain::fold<Ops>(chain::kind_share, share_id, links, checkpoint, &ShareState::head);
}

Result<ShareState> genesis(const chain::Link& link, const Id& share_id) {
    if (link.event_type != chain::genesis_event || link.body.size() != 64)
        return fail(Error::Format);
    // These slices rely on the exact size test above; on a shorter body they would reach past its
    // end.
    const ByteView account = link.body.first(16), key = link.body.subspan(16, 32),
                   root = link.body.subspan(48, 16);
    if (!prim::strong_key(key)) return fail(Error::Format);
    if (is_zero(account) || is_zero(root)) return fail(Error::Format);
    // The first link must be signed by the very key it names as owner.
    if (!std::equal(key.begin(), key.end(), link.author.begin())) return fail(Error::Refused);
    ShareState s;
    s.share = share_id;
    s.owner = take<16>(account);
    s.owner_key = link.author;
    s.root = take<16>(root);
    s.key_version = 1;
    // The owner's key and the first root enter the histories at once, so apply refuses to give
    // that key to another account or to rekey to that root.
    s.key_accounts.emplace(s.owner_key, s.owner);
    s.account_keys.emplace(s.owner, s.owner_key);
    s.roots.insert(s.root);
    s.last_author = s.owner_key;
    return s;
}

// Judges form only: exact length, strong key, known role or kind. A well-formed event can still be
// refused by apply, for example an Add signed by someone other than the owner.
Result<ShareEvent> decode_event(const chain::Link& link) {
    const ByteView b = link.body;
    switch (link.event_type) {
        case type_add:
            // The length test comes first so that the key slice and b[48] are within the body:
            // account at 0 to 15, key at 16 to 47, role at 48.
            if (b.size() != 49 || !prim::strong_key(b.subspan(16, 32)) || !known_role(b[48]))
                return fail(Error::Format);
            return Add{ShareMember{.role = static_cast<Role>(b[48]),
                                   .account = take<16>(b),
                                   .key = take<32>(b.subspan(16))}};
        case type_set_role:
            if (b.size() != 17 || !known_role(b[16])) return fail(Error::Format);
            return SetRole{.account = take<16>(b), .role = static_cast<Role>(b[16])};
        case type_remove:
            if (b.size() != 16) return fail(Error::Format);
            return Remove{.account = take<16>(b)};
        case type_rekey:
            if (b.size() != 16) return fail(Error::Format);
            return Rekey{.root = take<16>(b)};
        case type_close:
            if (!b.empty()) return fail(Error::Format);
            return Close{};
        case type_family_tag:
            if (b.size() != 17 || is_zero(b.first(16)) || !family::known_kind(b[16]))
                return fail(Error::Format);
            return FamilyTag{.kind = static_cast<SpaceKind>(b[16]), .family = take<16>(b)};
        default:
            // An unknown code is an error rather than skipped, so an event this code cannot
            // interpret is never silently left out of the state.
            return fail(Error::Format);
    }
}

}  // namespace kovra_ridez_core::share_chain
