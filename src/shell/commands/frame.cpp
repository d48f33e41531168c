#include "shell/commands/frame.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "api/explain.hpp"
#include "b64/b64.hpp"
#include "session/session.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/commands/signed_in.hpp"

namespace kovra_ridez::shell::commands {

namespace rd = ridez_desktop;

std::expected<Id, std::string> item(std::string_view text) {
    auto id = rd::b64::id(text);
    if (!id) return refusal("common.bad_item");
    return *id;
}

std::expected<std::vector<Id>, std::string> ids(const std::vector<std::string>& texts) {
    std::vector<Id> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        auto id = item(text);
        if (!id) return std::unexpected(std::move(id.error()));
        out.push_back(*id);
    }
    return out;
}

std::expected<Id, std::string> target(rd::session::RidezSession& session,
                                      const std::optional<std::string>& text) {
    if (text) return item(*text);
    auto root = session.ridez_root();
    if (!root) return std::unexpected(rd::api::explain(root.error()));
    return *root;
}

std::expected<std::string, std::string> file_name(rd::session::RidezSession& session,
                                                  const Id& id) {
    auto found = session.with_index([&](const rd::index::Index& index) { return index.local(id); });
    if (!found) return std::unexpected(rd::api::explain(found.error()));
    if (!*found) return refusal("download.not_found");
    if (!(*found)->current_version) return refusal("versions.not_a_file");
    return std::move((*found)->metadata.name);
}

std::expected<NamedFile, std::string> named_file(const std::shared_ptr<AppHandle>& app,
                                                 std::string_view id) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto node = item(id);
    if (!node) return std::unexpected(std::move(node.error()));
    auto name = file_name(**s, *node);
    if (!name) return std::unexpected(std::move(name.error()));
    return NamedFile{std::move(*s), *node, std::move(*name)};
}

nlohmann::ordered_json Renamed::to_json() const {
    nlohmann::ordered_json j;
    j["from"] = from;
    j["to"] = to;
    return j;
}

void ChangeReport::add(const rd::changes::Submitted& outcome, rd::changes::ChangeKind kind,
                       std::string_view name) {
    using Kind = rd::changes::Submitted::Kind;
    switch (outcome.kind) {
        case Kind::Done: ++done; break;
        case Kind::Queued: ++queued; break;
        case Kind::Dropped:
            dropped.push_back({kind, std::string(name), outcome.reason});
            break;
    }
}

nlohmann::ordered_json ChangeReport::to_json() const {
    nlohmann::ordered_json j;
    j["done"] = done;
    j["queued"] = queued;
    j["dropped"] = nlohmann::ordered_json::array();
    for (const auto& d : dropped) j["dropped"].push_back(d.to_json());
    j["renamed"] = nlohmann::ordered_json::array();
    for (const auto& r : renamed) j["renamed"].push_back(r.to_json());
    return j;
}

}  // namespace kovra_ridez::shell::commands
