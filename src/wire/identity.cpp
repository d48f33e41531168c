/*
 * Turns the identity, session and device chain answers into plain records, and writes the identity
 * back as JSON bytes. Reading leaves the base64url texts undecoded. Only DeviceLinks::bytes
 * decodes, and it checks each link's place in the chain as it goes.
 */
#include "wire/identity.hpp"

#include <nlohmann/json.hpp>

#include "b64/b64.hpp"

namespace ridez_desktop::wire {

json::ReadResult<IdentityBody> IdentityBody::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "identity");
    if (!f) return std::unexpected(f.error());
    IdentityBody b;
    RIDEZ_READ(b.signing_key, f->text("signingKey"));
    RIDEZ_READ(b.receiving_key, f->text("receivingKey"));
    RIDEZ_READ(b.wrapped_signing_seed, f->text("wrappedSigningSeed"));
    RIDEZ_READ(b.wrapped_receiving_seed, f->text("wrappedReceivingSeed"));
    return b;
}

kovra_ridez_core::Bytes IdentityBody::to_bytes() const {
    // An ordered_json keeps insertion order, so the assignments below fix the order of the keys in
    // the bytes; a plain json object would sort them by name.
    nlohmann::ordered_json o;
    o["signingKey"] = signing_key;
    o["receivingKey"] = receiving_key;
    o["wrappedSigningSeed"] = wrapped_signing_seed;
    o["wrappedReceivingSeed"] = wrapped_receiving_seed;
    // The texts are base64url, so the dump cannot meet broken UTF-8.
    return kovra_ridez_core::to_bytes(json::write(o).value_or("{}"));
}

json::ReadResult<SessionInfo> SessionInfo::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "session");
    if (!f) return std::unexpected(f.error());
    SessionInfo s;
    RIDEZ_READ(s.account, f->text("account"));
    RIDEZ_READ(s.username, f->text("username"));
    RIDEZ_READ(s.device, f->text("device"));
    // An absent flag stays apart from false.
    RIDEZ_READ(s.listed, f->optional_flag("listed"));
    return s;
}

json::ReadResult<LinkJson> LinkJson::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "link");
    if (!f) return std::unexpected(f.error());
    LinkJson l;
    RIDEZ_READ(l.seq, f->u64("seq"));
    RIDEZ_READ(l.link, f->text("link"));
    return l;
}

json::ReadResult<DeviceLinks> DeviceLinks::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "devices");
    if (!f) return std::unexpected(f.error());
    DeviceLinks d;
    RIDEZ_READ(d.links, f->list<LinkJson>("links"));
    return d;
}

std::optional<std::vector<kovra_ridez_core::Bytes>> DeviceLinks::bytes() const {
    std::vector<kovra_ridez_core::Bytes> out;
    out.reserve(links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        // Numbers 0, 1, 3 stop at the third link, where 3 meets index 2.
        if (links[i].seq != i) return std::nullopt;
        auto decoded = b64::decode(links[i].link);
        if (!decoded) return std::nullopt;
        out.push_back(std::move(*decoded));
    }
    // A chain without links gives an empty vector, not nullopt.
    return out;
}

}  // namespace ridez_desktop::wire
