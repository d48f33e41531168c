// The servers' answers: the strict JSON reader and the records built on it.
// The first byte picks the record, the rest is the body. Whatever the reader
// accepts writes back to text that reads as the same value; records that read
// go on through their conversions (nodes into feed entries, device links into
// chain links, quota and account records back to JSON that reads the same).
// A first byte from 0xF0 picks a family record, read by the family's rules;
// a space record reads the same again from its object and its array form;
// 0xEF the versions answer read for who added a space item, by the same rules;
// 0xE0 the favorites record's answer and the wait a rate limit asks for.
#include <concepts>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "accounts/records.hpp"
#include "api/reply.hpp"
#include "b64/b64.hpp"
#include "family/records.hpp"
#include "favorites/send.hpp"
#include "spaces/authors.hpp"
#include "json/strict.hpp"
#include "json/wiping.hpp"
#include "photos/media.hpp"
#include "spaces/records.hpp"
#include "wire/fingerprints.hpp"
#include "wire/identity.hpp"
#include "wire/nodes.hpp"
#include "wire/quota.hpp"

using namespace ridez_desktop;
using kovra_ridez_core::ByteView;

namespace {

void nodes(const std::vector<wire::NodeJson>& list) {
    for (const auto& n : list) {
        (void)n.remote();
        (void)n.entry();
        (void)n.created_ms();
        (void)n.author_of();
    }
    (void)wire::feed_entries(list);
}

// The text of a record's JSON; none for text fields that are not UTF-8.
std::optional<std::string> text_of(const nlohmann::ordered_json& value) {
    return json::write(value);
}
std::optional<std::string> text_of(const json::SecretJson& value) {
    return std::string(json::dump_secret(value));
}

// A record that writes JSON reads back from it as the same record.
template <class T>
void round_trip(const T& record) {
    auto text = text_of(record.to_json());
    if (!text) return;  // text fields that are not UTF-8
    auto again = json::parse(*text);
    if (!again) std::abort();
    auto back = T::from_json(*again);
    if (!back || !(*back == record)) std::abort();
}

namespace fw = ridez_desktop::family::wire;

// Without a repeated key the family's rules differ from the strict reader's
// only in depth: both read the same record, or the family's refuses a body
// nested past its limit.
template <class T>
std::optional<T> family_read(ByteView body) {
    auto loose = fw::read<T>(body);
    auto strict = json::read<T>(body);
    if (strict && !loose) {
        if (json::parse(body, json::ParseRules{.max_depth = fw::kMaxDepth})) std::abort();
    }
    if constexpr (std::equality_comparable<T>) {
        if (strict && loose && !(*strict == *loose)) std::abort();
    }
    if (!loose) return std::nullopt;
    return std::move(*loose);
}

namespace fs = ridez_desktop::family::space;

nlohmann::json or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json object_form(const fs::VersionKeys& k) {
    nlohmann::json j = {{"contentKey", k.content_key}, {"manifest", k.manifest}};
    if (k.preview_key) j["previewKey"] = *k.preview_key;
    if (k.thumb_key) j["thumbKey"] = *k.thumb_key;
    return j;
}
nlohmann::json array_form(const fs::VersionKeys& k) {
    return {k.content_key, or_null(k.preview_key), or_null(k.thumb_key), k.manifest};
}
nlohmann::json object_form(const fs::ListAnswer& a) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& v : a.versions) list.push_back({{"id", v.id}, {"manifest", v.manifest}});
    return {{"versions", std::move(list)}};
}
nlohmann::json array_form(const fs::ListAnswer& a) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& v : a.versions) list.push_back(nlohmann::json::array({v.id, v.manifest}));
    return nlohmann::json::array({std::move(list)});
}

// A space record written in either form reads back as the same record.
template <class T>
void both_forms(const T& record) {
    for (const auto& form : {object_form(record), array_form(record)}) {
        auto text = json::write(form);
        if (!text) return;  // text fields that are not UTF-8
        auto back = fw::read<T>(
            ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
        if (!back || !(*back == record)) std::abort();
    }
}

void dates(const std::optional<std::string>& text) {
    if (text) (void)fw::iso_ms(*text);
}

void family_records(std::uint8_t pick, ByteView body) {
    switch (pick % 8) {
        case 0:
            if (auto a = family_read<fw::FamilyAnswer>(body)) {
                for (const auto& i : a->invitations) dates(i.invited_at);
                if (a->family) {
                    const auto& f = *a->family;
                    dates(f.created_at);
                    dates(f.plan.ends_at);
                    for (const auto& m : f.members) {
                        dates(m.joined_at);
                        dates(m.leaving_until);
                    }
                    // The page's pool reads back as the same pool.
                    auto pool = json::parse(f.pool.to_json().dump());
                    if (!pool) std::abort();
                    auto back = fw::PoolJson::from_json(*pool);
                    if (!back || !(*back == f.pool)) std::abort();
                }
            }
            break;
        case 1:
            (void)family_read<fw::FamilyReply>(body);
            break;
        case 2:
            if (auto t = family_read<fw::TransferAnswer>(body)) {
                std::vector<wire::NodeJson> list;
                for (const auto& item : t->items) {
                    if (item.node) list.push_back(*item.node);
                }
                nodes(list);
            }
            break;
        case 3:
            (void)family_read<fw::PlansAnswer>(body);
            break;
        case 4:
            if (auto l = family_read<fw::Links>(body)) (void)l->bytes();
            break;
        case 6:
            if (auto k = family_read<fs::VersionKeys>(body)) both_forms(*k);
            break;
        case 7:
            if (auto l = family_read<fs::ListAnswer>(body)) both_forms(*l);
            break;
        default: {
            // Any status: a reply reads as the record or is the unexpected answer.
            api::Reply reply;
            reply.status = 200;
            reply.body.assign(body.begin(), body.end());
            auto r = fw::answer<fw::FamilyAnswer>(reply);
            if (r.has_value() != fw::read<fw::FamilyAnswer>(body).has_value()) std::abort();
            if (!r && !(r.error() == api::ApiError::unexpected())) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView body(data + 1, size - 1);
    auto value = json::parse(body);
    if (value) {
        // What reads writes back to text that reads as the same value.
        if (auto text = json::write(*value)) {
            auto again = json::parse(*text);
            if (!again || *again != *value) std::abort();
        }
    }
    if (data[0] >= 0xF0) {
        family_records(data[0] - 0xF0, body);
        return 0;
    }
    if (data[0] == 0xEE) {
        // 0xEE: the version record as previews read it, which thumbnails
        // read alike.
        auto preview = json::read<photos::media::VersionAnswer>(body);
        auto thumb = json::read<thumbs::VersionAnswer>(body);
        if (preview && (!thumb || thumb->manifest != preview->manifest ||
                        thumb->thumb_url != preview->thumb_url ||
                        thumb->thumb_key != preview->thumb_key || thumb->share != preview->share))
            std::abort();
        return 0;
    }
    if (data[0] == 0xEF) {
        if (auto a = family_read<family::authors::ListAnswer>(body)) {
            for (const auto& v : a->versions) (void)b64::id(v.id);
        }
        return 0;
    }
    if (data[0] == 0xE0) {
        // The favorites answer; the same body as a rate limit's asks for a
        // wait of 1 to 3,600 seconds.
        if (auto a = json::read<favorites::send::Answer>(body); a && a->sealed)
            (void)b64::encode(*a->sealed);
        api::Reply reply;
        reply.status = 429;
        reply.body.assign(body.begin(), body.end());
        const auto wait = favorites::send::limit_wait_s(reply);
        if (wait < 1 || wait > 3'600) std::abort();
        return 0;
    }
    switch (data[0] % 12) {
        case 0:
            break;
        case 1:
            if (auto r = json::read<wire::ChangesAnswer>(body)) nodes(r->nodes);
            break;
        case 2:
            if (auto r = json::read<wire::NodesAnswer>(body)) nodes(r->nodes);
            break;
        case 3:
            if (auto r = json::read<wire::NodeAnswer>(body); r && r->node) nodes({*r->node});
            break;
        case 4:
            if (auto r = json::read<wire::IdentityBody>(body)) {
                auto again = json::read<wire::IdentityBody>(r->to_bytes());
                if (!again || again->signing_key != r->signing_key ||
                    again->wrapped_receiving_seed != r->wrapped_receiving_seed)
                    std::abort();
            }
            break;
        case 5:
            (void)json::read<wire::SessionInfo>(body);
            break;
        case 6:
            if (auto r = json::read<wire::DeviceLinks>(body)) (void)r->bytes();
            break;
        case 7:
            if (auto r = json::read<wire::Quota>(body)) round_trip(*r);
            break;
        case 8:
            if (auto r = json::read<wire::FingerprintAnswer>(body)) {
                std::vector<wire::NodeJson> list;
                for (const auto& f : r->found) list.push_back(f.node);
                nodes(list);
            }
            break;
        case 9:
            if (auto r = json::read<accounts::PublicAccount>(body)) {
                round_trip(*r);
                (void)accounts::checked(*r);
            }
            break;
        case 10:
            if (auto r = json::read<accounts::AppSession>(body)) round_trip(*r);
            break;
        default: {
            // An error answer of any status.
            api::Reply reply;
            reply.status = static_cast<std::uint16_t>(400 + data[0] % 100);
            reply.body.assign(body.begin(), body.end());
            (void)reply.api_error();
            (void)reply.api_scope();
            auto error = std::move(reply).into_error();
            (void)error.is_step_up();
        }
    }
    return 0;
}
