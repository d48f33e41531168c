// Signed append-only chains: the "QELC" link record, reading one link and
// walking a whole chain from its genesis link into a chain's folded state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "bytes.hpp"
#include "error.hpp"
#include "manifest.hpp"
#include "prim/ed25519.hpp"
#include "prim/hash.hpp"

namespace kovra_ridez_core::chain {

using PublicKey = prim::Ed25519Public;

// Chain kinds.
inline constexpr std::uint8_t kind_devices = 1;
inline constexpr std::uint8_t kind_family = 2;
inline constexpr std::uint8_t kind_share = 3;

inline constexpr std::uint8_t genesis_event = 1;
inline constexpr std::size_t max_body = 1024;
inline constexpr std::uint64_t max_seq = 9999;
inline constexpr std::size_t max_links = 10000;
// Header (65 bytes) plus author key and signature (96 bytes).
inline constexpr std::size_t overhead = 161;

// Where a chain stands after its last link; callers keep it as a checkpoint.
struct Head {
    prim::Digest digest{};  // SHA-256 of the complete last link record
    std::uint64_t seq = 0;
    friend bool operator==(const Head&, const Head&) = default;
};

// One link as read and verified; `body` borrows the record's bytes.
struct Link {
    ByteView body;
    std::uint64_t seq = 0;
    PublicKey author{};
    std::uint8_t event_type = 0;
};

// Makes the link after `previous` (a genesis link when there is none).
Result<Bytes> link(std::uint8_t kind, const Id& chain_id, const std::optional<Head>& previous,
                   std::uint8_t event_type, ByteView body, const manifest::SigningIdentity& signer);

// Parses `record`, verifies its signature under its own author key and tests
// that it belongs to the named chain. Who may author it is the chain's business.
Result<Link> read(std::uint8_t kind, const Id& chain_id, ByteView record);

// The signed message: the chain-link label followed by the first `count`
// bytes of `record`.
Bytes labelled(ByteView record, std::size_t count);

namespace detail {

// Visitor built from lambdas, for the chains' event variants.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// The part of a walk that is the same for every chain: link reading, the
// sequence, the hash link and the checkpoint.
class Walker {
  public:
    Walker(std::uint8_t kind, const Id& chain_id, const std::optional<Head>& checkpoint)
        : kind_(kind), chain_id_(chain_id), checkpoint_(checkpoint) {}
    Result<Link> next(ByteView record, std::size_t index) const;
    Result<void> passed(ByteView record, std::size_t index);
    Result<Head> finish(std::size_t count) const;

  private:
    std::uint8_t kind_;
    Id chain_id_;
    std::optional<Head> checkpoint_;
    prim::Digest running_{};
    bool reached_ = false;
};

}  // namespace detail

// A chain's three operations, handed to `walk`:
//   static Result<State> genesis(const Link&, const Id& chain_id);
//   static Result<Event> decode_event(const Link&);
//   static Result<void> apply(State&, const Event&, const PublicKey& author);
template <class C>
concept ChainOps = requires(const Link& l, const Id& id, typename C::State& s,
                            const typename C::Event& e, const PublicKey& k) {
    { C::genesis(l, id) } -> std::same_as<Result<typename C::State>>;
    { C::decode_event(l) } -> std::same_as<Result<typename C::Event>>;
    { C::apply(s, e, k) } -> std::same_as<Result<void>>;
};

// The operations of a chain whose state applies its own events and whose
// module has free `genesis` and `decode_event` functions.
template <class S, class E, Result<S> (*Genesis)(const Link&, const Id&),
          Result<E> (*Decode)(const Link&)>
struct Ops {
    using State = S;
    using Event = E;
    static Result<S> genesis(const Link& l, const Id& id) { return Genesis(l, id); }
    static Result<E> decode_event(const Link& l) { return Decode(l); }
    static Result<void> apply(S& s, const E& e, const PublicKey& author) {
        return s.apply(e, author);
    }
};

// The link that appends `event` to a chain that stands at `head`, folded into
// `state`. The event must apply to a copy of the state as the signer's, so a
// writer never makes a link that the walk refuses; `encode` then writes the
// event's body and gives its type.
template <ChainOps C, class Encode>
Result<Bytes> next_link(std::uint8_t kind, const Id& chain_id, const Head& head,
                        const typename C::State& state, const typename C::Event& event,
                        const manifest::SigningIdentity& signer, Encode encode) {
    typename C::State next = state;
    if (auto r = C::apply(next, event, signer.public_key()); !r) return fail(r.error());
    Bytes body;
    const Result<std::uint8_t> type = encode(body);
    if (!type) return fail(type.error());
    return link(kind, chain_id, head, *type, body, signer);
}

// Walks `links` from the genesis link into `state`. On failure `state` is
// left as it was.
template <ChainOps C>
Result<Head> walk(std::uint8_t kind, const Id& chain_id, std::span<const Bytes> links,
                  const std::optional<Head>& checkpoint, std::optional<typename C::State>& state) {
    if (links.empty() || links.size() > max_links) return fail(Error::Format);
    detail::Walker walker(kind, chain_id, checkpoint);
    std::optional<typename C::State> folded = state;
    for (std::size_t i = 0; i < links.size(); ++i) {
        auto link = walker.next(links[i], i);
        if (!link) return fail(link.error());
        if (!folded) {
            auto first = C::genesis(*link, chain_id);
            if (!first) return fail(first.error());
            folded.emplace(std::move(*first));
        } else {
            auto event = C::decode_event(*link);
            if (!event) return fail(event.error());
            if (auto r = C::apply(*folded, *event, link->author); !r) return fail(r.error());
        }
        if (auto r = walker.passed(links[i], i); !r) return fail(r.error());
    }
    auto head = walker.finish(links.size());
    if (head) state = std::move(folded);
    return head;
}

// Walks a whole chain into a new state, whose member `head` then records where
// the chain stands.
template <ChainOps C>
Result<typename C::State> fold(std::uint8_t kind, const Id& chain_id, std::span<const Bytes> links,
                               const std::optional<Head>& checkpoint, Head C::State::*head) {
    std::optional<typename C::State> state;
    auto reached = walk<C>(kind, chain_id, links, checkpoint, state);
    if (!reached) return fail(reached.error());
    (*state).*head = *reached;
    return std::move(*state);
}

}  // namespace kovra_ridez_core::chain
