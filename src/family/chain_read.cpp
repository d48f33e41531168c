/*
 * Reads a family's links from the server, verifies them against the stored checkpoint and stores
 * the verified head as the next one. The chain lock is held from before the request until the new
 * checkpoint is kept, so two reads cannot interleave. A failure at any step returns before the
 * checkpoint is touched.
 */
#include "family/chain_read.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "b64/b64.hpp"
#include "family/families.hpp"
#include "family/records.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;
using api::ApiError;

FamilyResult<FamilyChain> chain(api::RidezApi& api, Families& families, const core::Id& family) {
    std::lock_guard held(families.chain_lock());
    auto reply = api.exchange("GET", "/v1/family/" + b64::encode(family) + "/links", {},
                              api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(FamilyError(std::move(reply.error())));
    if (!reply->ok()) return std::unexpected(refusal(*reply));
    auto answer = wire::answer<wire::Links>(*reply);
    if (!answer) return std::unexpected(FamilyError(std::move(answer.error())));
    auto links = answer->bytes();
    if (!links) return std::unexpected(FamilyError(ApiError::unexpected()));

    auto verified = core::family::verify(family, *links, families.checkpoint(family));
    if (!verified) return std::unexpected(FamilyError(ApiError::core(verified.error())));
    // Has to precede the return, which moves the verified family out. The result is ignored
    // because a refused checkpoint does not make this chain less verified.
    families.keep_checkpoint(family, verified->head);
    return FamilyChain{std::move(*verified), std::move(*links)};
}

FamilyResult<core::family::Family> verified_family(api::RidezApi& api, Families& families,
                                                   const core::Id& family) {
    auto read = chain(api, families, family);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::move(read->family);
}

}  // namespace ridez_desktop::family
