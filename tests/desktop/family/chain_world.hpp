// A family I own with its two spaces, built from real signed links: the
// family chain, each space's share chain and its root folder, and a scripted
// server that answers the family record and the chain by path.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "desktop/share/share_world.hpp"
#include "family.hpp"
#include "family/families.hpp"
#include "family/refresh.hpp"
#include "feed/nodes.hpp"
#include "roots.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::testing {

namespace fam = kovra_ridez_core::family;

inline std::string links_body(const std::vector<kovra_ridez_core::Bytes>& links) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < links.size(); ++i)
        list.push_back({{"seq", i}, {"link", b64::encode(links[i])}});
    return nlohmann::json{{"links", list}}.dump();
}

struct FamilyChainWorld : ShareWorld {
    kovra_ridez_core::Id family_id = id_of(0x31);
    kovra_ridez_core::Id album_share = id_of(0x41);
    kovra_ridez_core::Id folder_share = id_of(0x42);
    kovra_ridez_core::Id album_root = id_of(0x51);
    kovra_ridez_core::Id folder_root = id_of(0x52);
    CardHolder sister{21, id_of(0x11)};
    CardHolder brother{22, id_of(0x12)};

    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("family-world-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    // Sealed to disk, so a store opened again reads what the last one kept.
    std::optional<family::Families> families;

    // What the server hands out; tests change them between refreshes.
    std::vector<kovra_ridez_core::Bytes> chain;
    nlohmann::json record;
    std::uint64_t seq = 1;

    FamilyChainWorld() {
        reopen();
        chain.push_back(link_of(fam::start(family_id, account, me.identity)));
        add(fam::AddSpace{fam::SpaceKind::Album, album_share});
        add(fam::AddSpace{fam::SpaceKind::Folder, folder_share});
        add(fam::AddMember{sister.identity.public_key(), sister.account});
        record = {
            {"id", b64::encode(family_id)},
            {"owner", b64::uuid(account)},
            {"role", "owner"},
            {"state", "active"},
            {"plan", {{"state", "active"}}},
            {"chainSeq", 3},
            {"spaces",
             {{"album", {{"share", b64::encode(album_share)}, {"root", b64::encode(album_root)}}},
              {"folder",
               {{"share", b64::encode(folder_share)}, {"root", b64::encode(folder_root)}}}}},
            {"pool", {{"limit", 1000}, {"used", 10}}}};
        server_routes.routes["GET /v1/family"] = [this](const net::HttpRequest&) {
            nlohmann::json answer{{"seq", seq}, {"family", record}};
            return std::optional<Answer>(Answer::of(200, answer.dump()));
        };
        server_routes.routes["GET /v1/family/" + b64::encode(family_id) + "/links"] =
            [this](const net::HttpRequest&) {
                return std::optional<Answer>(Answer::of(200, links_body(chain)));
            };
    }
    ~FamilyChainWorld() { std::filesystem::remove_all(folder); }

    static std::atomic<int>& counter() {
        static std::atomic<int> n{0};
        return n;
    }

    // The store as a restart of the program opens it.
    void reopen() {
        families.reset();
        families.emplace(family::Families::open(folder, "me", key_of(77), account));
    }

    fam::Family folded(std::size_t n) const {
        return *fam::verify(family_id, std::span(chain).first(n), std::nullopt);
    }
    void add(const fam::FamilyEvent& event) {
        chain.push_back(link_of(fam::append(folded(chain.size()), event, me.identity)));
    }

    // A space share of mine: only me in its chain, rooted at my root folder.
    kovra_ridez_core::share_chain::ShareState space_state(const kovra_ridez_core::Id& share) const {
        const auto& root = share == album_share ? album_root : folder_root;
        std::vector<kovra_ridez_core::Bytes> links{
            link_of(kovra_ridez_core::share_chain::start(share, account, me.identity, root))};
        return *kovra_ridez_core::share_chain::verify(share, links, std::nullopt);
    }
    // My root folder of that kind, as my drive index holds it.
    kovra_ridez_core::feed::LocalNode root_node(const kovra_ridez_core::Id& id) const {
        using kovra_ridez_core::roots::Root;
        kovra_ridez_core::feed::LocalNode node;
        node.id = id;
        node.folder = true;
        node.metadata = Root(id == album_root ? Root::FamilyPhotos : Root::FamilyRidez).metadata(1);
        return node;
    }

    // Served in place of my own space chain or root folder, by share or root id.
    std::map<kovra_ridez_core::Id, kovra_ridez_core::share_chain::ShareState> share_states;
    std::map<kovra_ridez_core::Id, kovra_ridez_core::feed::LocalNode> root_nodes;
    int owner_chains = 0;
    std::vector<std::optional<family::wire::FamilyAnswer>> kept_seen;
    std::vector<std::vector<family::wire::InvitationJson>> invitations_seen;

    // My spaces from my own drive; nothing else of the session is needed.
    family::RefreshAccess access() {
        namespace core = kovra_ridez_core;
        family::RefreshAccess a{*api,    shares,  *families, account, nullptr,
                                nullptr, nullptr, nullptr,   nullptr, nullptr};
        a.refresh_shares = [] { return share::ShareResult<void>{}; };
        a.owner_chain = [this](const core::Id& id)
            -> share::ShareResult<
                std::pair<core::share_chain::ShareState, std::vector<share::OpenedCard>>> {
            ++owner_chains;
            if (id != album_share && id != folder_share)
                return std::unexpected(share::ShareError(share::ShareError::Unknown{}));
            auto served = share_states.find(id);
            return std::pair{served != share_states.end() ? served->second : space_state(id),
                             std::vector<share::OpenedCard>{}};
        };
        a.local = [this](const core::Id& id) -> api::ApiResult<core::feed::LocalNode> {
            if (id != album_root && id != folder_root)
                return std::unexpected(api::ApiError::http(404, "not_found"));
            auto served = root_nodes.find(id);
            return served != root_nodes.end() ? served->second : root_node(id);
        };
        a.check_invite = [](const core::Id&) -> share::ShareResult<share::Invite> {
            return std::unexpected(share::ShareError(share::ShareError::Unknown{}));
        };
        a.notices = [this](const std::optional<family::wire::FamilyAnswer>& kept,
                           const family::wire::FamilyAnswer&) {
            kept_seen.push_back(kept);
            return std::vector<family::Notice>{};
        };
        a.invitations = [this](const std::vector<family::wire::InvitationJson>& listed) {
            invitations_seen.push_back(listed);
        };
        return a;
    }

    family::FamilyResult<bool> refresh() {
        auto a = access();
        return family::refresh_held(a);
    }
};

}  // namespace ridez_desktop::testing
