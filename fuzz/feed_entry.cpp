// Feed entries and stored nodes read from arbitrary bytes are driven through
// the applier (account and share mode): no input may crash it, request lists
// are sorted without repeats, an error ends the run, and a finished run
// places only nodes whose entries it was given. Most nodes carry keys wrapped
// under their parent's key and metadata sealed under their own, so the runs
// get past the unwrap and place, wake and defer nodes; the rest carry garbage.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "feed/run.hpp"
#include "feed/share.hpp"
#include "keys.hpp"
#include "meta.hpp"
#include "random.hpp"
#include "roots.hpp"

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::feed;

namespace {

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // Few distinct identifiers, so entries meet each other and the index.
    Id id() {
        Id out{};
        out[15] = byte() % 24;
        return out;
    }
    Bytes bytes(std::size_t max) {
        const std::size_t len = std::min<std::size_t>(byte() % (max + 1), n);
        Bytes out(p, p + len);
        p += len;
        n -= len;
        return out;
    }
};

// Seals and wraps need nonces; a counter keeps every run reproducible.
struct CountingSource : random::Source {
    std::uint64_t next = 0;
    bool fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) b = static_cast<std::uint8_t>(++next * 131);
        return true;
    }
};

// The tree's keys: the top key (account or share key), the share root's key
// (the share key itself), every other node's derived from its id.
struct Tree {
    Id owner{};
    Key top;
    std::optional<Id> root;
    Key key_of(const Id& id) const {
        if (root && id == *root) return top;
        return keys::derive(top, std::nullopt, ByteView(id));
    }
    // The share root at the top carries no wrapped key of its own.
    bool unwrapped(const Id& id, const std::optional<Id>& parent) const {
        return root && id == *root && !parent;
    }
    Bytes wrapped(const Id& id, const std::optional<Id>& parent) const {
        const Key& under = parent ? key_of(*parent) : top;
        auto w = wrap::wrap(under, key_of(id), wrap::node_aad(owner, id, parent.value_or(zero_id)));
        return w ? Bytes(w->begin(), w->end()) : Bytes{};
    }
};

RemoteNode remote(Reader& r, const Tree& tree) {
    RemoteNode node;
    const std::uint8_t flags = r.byte();
    node.id = r.id();
    if (flags & 1) node.parent = r.id();
    node.folder = flags & 2;
    node.meta_version = r.id();
    if (flags & 64) {
        node.wrapped_key = (flags & 4) ? r.bytes(80) : Bytes(wrap::wrapped_size, r.byte());
        node.metadata = r.bytes(200);
    } else {
        if (!tree.unwrapped(node.id, node.parent))
            node.wrapped_key = tree.wrapped(node.id, node.parent);
        meta::Metadata m;
        m.name = "n";
        m.media_type = node.folder ? std::string(roots::folder_type) : "text/plain";
        if (flags & 4) m.media_type = "text/plain";  // sometimes the wrong kind
        if (auto sealed = meta::seal(tree.key_of(node.id), node.id, node.meta_version, m))
            node.metadata = std::move(*sealed);
    }
    if (flags & 8) node.current_version = r.id();
    node.trashed = flags & 16;
    node.change = r.byte();
    if (flags & 32) node.created_ms = std::uint64_t{r.byte()} << (r.byte() % 64);
    return node;
}

StoredNode stored(Reader& r, const Tree& tree) {
    StoredNode s;
    const std::uint8_t flags = r.byte();
    s.id = r.id();
    if (flags & 1) s.parent = r.id();
    s.folder = flags & 2;
    if (flags & 64) {
        s.wrapped_key.fill(r.byte());
    } else if (!tree.unwrapped(s.id, s.parent)) {
        const Bytes w = tree.wrapped(s.id, s.parent);
        if (w.size() == s.wrapped_key.size()) std::memcpy(s.wrapped_key.data(), w.data(), w.size());
    }
    s.change = r.byte();
    return s;
}

void check_request(const Result<std::vector<Id>>& request) {
    if (!request) return;
    if (!std::is_sorted(request->begin(), request->end()) ||
        std::adjacent_find(request->begin(), request->end()) != request->end())
        std::abort();
}

template <class A>
void drive(A& applier, Result<std::vector<Id>> request, const std::vector<StoredNode>& index,
           const std::set<Id>& given) {
    for (int round = 0; request && !request->empty() && round < 64; ++round) {
        check_request(request);
        request = applier.supply(index);
    }
    if (!request) {
        if (applier.batch()) std::abort();  // an error ends the run
        return;
    }
    if (!request->empty()) return;
    auto batch = applier.batch();
    if (!batch) std::abort();
    for (const auto& l : batch->placed)
        if (!given.contains(l.id)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CountingSource counter;
    random::ScopedSource scoped(counter);
    Reader r{data, size};
    const std::uint8_t mode = r.byte();
    Key key;
    key[0] = r.byte();
    Id owner{};
    owner[0] = 1;
    Id root{};
    root[15] = r.byte() % 24;
    Tree tree{owner, key, (mode & 1) ? std::optional<Id>(root) : std::nullopt};

    std::vector<StoredNode> index(r.byte() % 8);
    for (auto& s : index) s = stored(r, tree);

    std::vector<FeedEntry> entries;
    std::vector<ShareEntry> shared;
    std::set<Id> given;
    const std::size_t count = r.byte() % 16;
    for (std::size_t i = 0; i < count && r.n > 0; ++i) {
        if (r.byte() & 1) {
            Gone g{r.id(), r.byte()};
            entries.push_back(g);
            shared.push_back(g);
        } else {
            RemoteNode node = remote(r, tree);
            given.insert(node.id);
            const bool entered = r.byte() & 1;
            entries.push_back(node);
            shared.push_back(SharedNode{std::move(node), entered});
        }
    }
    const std::uint64_t after = r.byte();
    const std::uint64_t end = r.byte();

    if (mode & 1) {
        ShareApplier applier(owner, root, key);
        auto request =
            (mode & 2) ? applier.page(std::move(shared), after, end) : applier.apply([&] {
                std::vector<RemoteNode> nodes;
                for (auto& e : shared)
                    if (auto* s = std::get_if<SharedNode>(&e)) nodes.push_back(s->node);
                return nodes;
            }());
        drive(applier, std::move(request), index, given);
    } else {
        Applier applier(owner, key);
        auto request = (mode & 2) ? applier.page(std::move(entries), after, end)
                                  : applier.apply(std::move(entries));
        drive(applier, std::move(request), index, given);
    }
    return 0;
}
