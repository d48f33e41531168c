// A share offered by one person to another, with real keys and chain links,
// and a scripted server that answers the directory, the contact book and the
// share's key by path.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/share/book_world.hpp"
#include "prim/hash.hpp"
#include "share/invite.hpp"
#include "share/shares.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::testing {

namespace chain = kovra_ridez_core::share_chain;

// Answers by path; the book's requests go to the book server. A path without
// an answer fails as a 404.
struct SharingServer {
    BookServer* book = nullptr;
    // An empty answer fails the send as the network would.
    std::map<std::string, std::function<std::optional<Answer>(const net::HttpRequest&)>> routes;
    std::vector<std::string> seen;  // "METHOD path" of every request

    static std::string path_of(const std::string& url) {
        auto at = url.find("/v1/");
        return at == std::string::npos ? url : url.substr(at);
    }

    net::NetResult<net::HttpResponse> handle(const net::HttpRequest& r) {
        const std::string path = path_of(r.url);
        seen.push_back(r.method + " " + path);
        if (path.starts_with("/v1/contacts")) return book->handle(r);
        auto it = routes.find(r.method + " " + path);
        if (it == routes.end()) return respond(Answer::of(404, R"({"error":"not_found"})"));
        auto answer = it->second(r);
        if (!answer) return std::unexpected(NetError::Failed);
        return respond(std::move(*answer));
    }

    std::size_t count(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& s : seen) n += s.starts_with(prefix) ? 1 : 0;
        return n;
    }
};

struct ShareWorld : BookWorld {
    CardHolder me{20, account};
    kovra_ridez_core::share::ReceivingKey my_receiving =
        kovra_ridez_core::share::ReceivingKey::from_seed(key_of(120));
    SharingServer server_routes;

    std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("share-world-" + std::to_string(::getpid()));
    share::Shares shares = share::Shares::open(data, "me", std::nullopt, account);

    ShareWorld() {
        server_routes.book = &server;
        for (int i = 0; i < 64; ++i) {
            transport->push([this](const net::HttpRequest& r) { return server_routes.handle(r); });
        }
    }

    share::AccountKeys my_keys() const {
        auto signing = std::make_shared<const kovra_ridez_core::manifest::SigningIdentity>(
            kovra_ridez_core::manifest::SigningIdentity::from_seed(key_of(20)));
        auto receiving = std::make_shared<const kovra_ridez_core::share::ReceivingKey>(
            kovra_ridez_core::share::ReceivingKey::from_seed(key_of(120)));
        return {signing, receiving};
    }
};

inline kovra_ridez_core::Bytes link_of(kovra_ridez_core::Result<kovra_ridez_core::Bytes> r) {
    return std::move(*r);
}

}  // namespace ridez_desktop::testing
