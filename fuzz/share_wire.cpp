// The sharing endpoints' answers: the records they are read in and the
// conversions that belong to them. The first byte picks the record, the rest
// is the body. Reading a body directly and through a reply agree; records that
// read go through their conversions, whose results must hold what they promise.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "api/reply.hpp"
#include "b64/b64.hpp"
#include "json/strict.hpp"
#include "share/wire.hpp"

using namespace ridez_desktop;
namespace sw = ridez_desktop::share::wire;
namespace feed = kovra_ridez_core::feed;
using kovra_ridez_core::ByteView;

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// An account id converts back to the text it came from, in lower case.
void account(const std::string& text) {
    auto id = sw::account(text);
    if (!id) return;
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    check(b64::uuid(*id) == lower);
}

// A drive node converts as the drive's record; a root has no parent and no
// wrapped key.
void node(const sw::NodeJson& n) {
    auto r = sw::shared_remote(n);
    if (n.parent || n.wrapped_key) {
        check(r == n.remote());
        return;
    }
    if (!r) return;
    check(!r->parent && r->wrapped_key.empty() && r->change == n.change);
    check(r->folder == (n.kind == "folder"));
}

void nodes(const std::vector<sw::NodeJson>& list) {
    for (const auto& n : list) node(n);
}

void shared_nodes(const std::vector<sw::SharedNodeJson>& list) {
    for (const auto& n : list) {
        node(n.node);
        auto e = n.entry();
        if (!e) continue;
        check(feed::change_of(*e) == n.node.change);
        if (n.left == true) {
            check(std::holds_alternative<feed::Gone>(*e));
        } else {
            const auto* shared = std::get_if<feed::SharedNode>(&*e);
            check(shared && shared->entered == (n.entered == true));
            check(shared->node == sw::shared_remote(n.node));
        }
    }
}

void one_share(const sw::ShareJson& s) {
    account(s.owner);
}

// The body read on its own and through a reply give the same outcome.
template <class T>
std::optional<T> read(ByteView body) {
    auto direct = json::read<T>(body);
    api::Reply reply;
    reply.status = 200;
    reply.body.assign(body.begin(), body.end());
    auto through = reply.json<T>();
    check(direct.has_value() == through.has_value());
    if (!through) check(through.error() == api::ApiError::unexpected());
    if (!direct) return std::nullopt;
    return std::move(*direct);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView body(data + 1, size - 1);
    switch (data[0] % 16) {
        case 0:
            if (auto r = read<sw::ShareList>(body)) {
                for (const auto& s : r->shares) one_share(s);
            }
            break;
        case 1:
            if (auto r = read<sw::ShareAnswer>(body)) one_share(r->share);
            break;
        case 2:
            if (auto r = read<sw::Details>(body)) {
                one_share(r->share);
                for (const auto& m : r->members) account(m.account);
            }
            break;
        case 3:
            if (auto r = read<sw::Links>(body)) {
                if (auto bytes = r->bytes()) {
                    check(bytes->size() == r->links.size());
                    for (std::size_t i = 0; i < bytes->size(); ++i) {
                        check(r->links[i].seq == i);
                        check(b64::encode((*bytes)[i]) == r->links[i].link);
                    }
                }
            }
            break;
        case 4:
            (void)read<sw::KeyAnswer>(body);
            break;
        case 5:
            if (auto r = read<sw::Cards>(body)) {
                for (const auto& c : r->cards) account(c.account);
            }
            break;
        case 6:
            if (auto r = read<sw::CardChanged>(body); r && r->card) account(r->card->account);
            break;
        case 7:
            if (auto r = read<sw::DirectoryEntry>(body)) account(r->account);
            break;
        case 8:
            (void)read<sw::ContactsAnswer>(body);
            break;
        case 9:
            if (auto r = read<sw::ShareChanges>(body)) shared_nodes(r->nodes);
            break;
        case 10:
            if (auto r = read<sw::Children>(body)) nodes(r->nodes);
            break;
        case 11:
            if (auto r = read<sw::SharedNodeAnswer>(body); r && r->node) node(*r->node);
            break;
        case 12:
            if (auto r = read<sw::SharedNodeJson>(body)) shared_nodes({*r});
            break;
        case 13:
            if (auto r = read<sw::ShareJson>(body)) one_share(*r);
            break;
        default:
            // The rest as an account id text.
            account(std::string(body.begin(), body.end()));
    }
    return 0;
}
