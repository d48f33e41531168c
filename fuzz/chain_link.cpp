// Chain links from outside: raw records, and chains of properly signed links
// with arbitrary event types and bodies, so the folds see every event.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "chain.hpp"
#include "devices.hpp"
#include "family.hpp"
#include "share_chain.hpp"

using namespace kovra_ridez_core;

namespace {

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    bool empty() const { return n == 0; }
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    ByteView bytes(std::size_t want) {
        want = std::min(want, n);
        ByteView out(p, want);
        p += want;
        n -= want;
        return out;
    }
};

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
    Reader in{data, size};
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
        // Signed links: kind, then (signer, event type, 16-bit body length,
        // body) per link, so bodies of every length can be made.
        const std::uint8_t kind = in.byte() % 3 + 1;
        std::optional<chain::Head> head;
        while (!in.empty() && links.size() < 64) {
            const auto& signer = signers()[in.byte() % signers().size()];
            const std::uint8_t type = in.byte();
            const std::size_t len = std::size_t{in.byte()} << 8 | in.byte();
            ByteView body = in.bytes(len);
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
