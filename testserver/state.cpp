/*
 * Supplies the server's adjustable clock, the node record that clients receive, salted password
 * checks and the set of signing keys read out of a device chain. That set is derived from the
 * links, so relist has to run again after they change; the loader in store.cpp calls it for this
 * reason instead of reading the set from disk.
 */
#include "state.hpp"

#include <algorithm>
#include <chrono>

#include "devices.hpp"
#include "prim/base64.hpp"
#include "prim/hash.hpp"
#include "random.hpp"

namespace ridez_testserver {

namespace core = kovra_ridez_core;
using json = nlohmann::json;

std::uint64_t State::now_ms() const {
    const std::int64_t real = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    // The offset may be negative, so the sum is clamped at 0 before the cast: a sum of -5 would
    // otherwise wrap to a time near 2^64.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, real + clock_offset_ms.load()));
}

json Node::record() const {
    // A removed node shows only its id and change number. For a live one, an absent parent or
    // version is sent as null, so the key is still there.
    if (deleted) return json{{"id", id}, {"deleted", true}, {"change", change}};
    return json{{"id", id},
                {"parent", parent ? json(*parent) : json()},
                {"kind", kind},
                {"wrappedKey", wrapped_key},
                {"metaVersion", meta_version},
                {"metadata", metadata},
                {"currentVersion", current_version ? json(*current_version) : json()},
                {"trashed", trashed},
                {"change", change},
                {"changedBy", changed_by},
                {"author", author},
                {"createdAt", created_at}};
}

void Account::set_password(std::string_view password) {
    password_salt.assign(16, 0);
    if (!core::random::fill(password_salt)) throw std::runtime_error("no randomness");
    const auto mac = core::prim::hmac_sha256(password_salt, core::view(password));
    password_hash.assign(mac.begin(), mac.end());
}

bool Account::password_is(std::string_view password) const {
    const auto mac = core::prim::hmac_sha256(password_salt, core::view(password));
    return core::equal_ct(mac, password_hash);
}

bool Account::relist() {
    constexpr std::size_t at_chain = 6;
    listed.clear();
    if (links.empty()) return true;
    // A first link shorter than 6 + 16 = 22 bytes is turned down before the copy below. The set
    // was cleared first, so it stays empty after a false return.
    if (links.front().size() < at_chain + 16) return false;
    core::Id chain_id{};
    std::copy_n(links.front().begin() + at_chain, chain_id.size(), chain_id.begin());
    const auto list = core::devices::verify(chain_id, links, std::nullopt);
    if (!list) return false;
    for (const auto& entry : list->current()) listed.insert(core::prim::base64url(entry.key));
    return true;
}

}  // namespace ridez_testserver
