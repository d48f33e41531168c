// Chain links from outside: raw records, and chains of properly signed links
// with event types and bodies the input chooses, so the folds see every event.
// The first link of a signed chain carries its signer's key where the chain's
// genesis wants it, and any body may take one of the signers' keys at an
// offset the input chooses (members, devices and roles name keys that must be
// real points).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "chain.hpp"
#include "devices.hpp"
#include "family.hpp"
#include "share_chain.hpp"
#include "support.hpp"

using namespace kovra_ridez_core;

namespace {

const std::vector<manifest::SigningIdentity>& signers() {
    static const auto all = [] {
        std::vector<manifest::SigningIdentity> s;
        for (std::uint8_t i = 1; i <= 4; ++i) {
            Key seed;
            seed[0] = i;
            s.push_back(manifest::SigningIdentity::from_seed(seed));
        }
        return s;
    }();
    return all;
}

void walk_all(const Id& chain_id, const std::vector<Bytes>& links,
              const std::optional<chain::Head>& checkpoint) {
    if (auto d = devices::verify(chain_id, links, checkpoint)) {
        for (const auto& e : d->current()) (void)d->device(e.id);
    }
    if (auto s = share_chain::verify(chain_id, links, checkpoint)) {
        for (const auto& m : s->members) (void)s->author_keys(m.account);
    }
    (void)family::verify(chain_id, links, checkpoint);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    Id chain_id{};
    chain_id[0] = in.byte();
    std::vector<Bytes> links;

    if (mode & 1) {
        // Records as given, each after a 16-bit length.
        while (!in.empty() && links.size() < 64) {
            std::size_t len = std::size_t{in.byte()} << 8 | in.byte();
            ByteView rec = in.bytes(len);
            links.emplace_back(rec.begin(), rec.end());
            for (std::uint8_t kind = 1; kind <= 3; ++kind) (void)chain::read(kind, chain_id, rec);
        }
        if (!links.empty() && links[0].size() >= 22)
            std::copy_n(links[0].begin() + 6, 16, chain_id.begin());
    } else {
        // Signed links: kind, then per link a control byte (signer, event
        // type, key splice), a 16-bit body length and the body.
        const std::uint8_t kind = in.byte() % 3 + 1;
        std::optional<chain::Head> head;
        while (!in.empty() && links.size() < 64) {
            const std::uint8_t control = in.byte();
            const auto& signer = signers()[control % signers().size()];
            const bool first = links.empty();
            // The first link is a genesis link unless the input says otherwise.
            const std::uint8_t type =
                first && !(control & 0x80) ? chain::genesis_event : (control >> 2) % 8;
            const std::size_t len = in.u16() % (chain::max_body + 2);
            Bytes body(len);
            const ByteView given = in.bytes(len);
            std::copy(given.begin(), given.end(), body.begin());
            auto put_key = [&body](std::size_t at, const manifest::SigningIdentity& who) {
                const auto& key = who.public_key();
                if (body.size() < at + key.size()) body.resize(at + key.size());
                std::copy(key.begin(), key.end(), body.begin() + static_cast<std::ptrdiff_t>(at));
            };
            if (first && type == chain::genesis_event)
                put_key(kind == chain::kind_devices ? 0 : 16, signer);
            if (control & 0x40) {
                const std::uint8_t splice = in.byte();
                put_key(splice >> 2 <= body.size() ? splice >> 2 : body.size(),
                        signers()[splice % signers().size()]);
            }
            auto link = chain::link(kind, chain_id, head, type, body, signer);
            if (!link) break;
            links.push_back(std::move(*link));
            head = chain::Head{.digest = prim::sha256(links.back()), .seq = links.size() - 1};
        }
    }
    if (links.empty()) return 0;
    walk_all(chain_id, links, std::nullopt);
    walk_all(chain_id, links,
             chain::Head{.digest = prim::sha256(links.back()), .seq = links.size() - 1});
    return 0;
}
