/*
 * Reads, edits and writes back the sealed contact book. A full read asks the server and falls back
 * to the blob kept on this device when the server has no book or an older one. An edit holds the
 * account's edit lock while it applies the step, seals the result at the next revision and sends
 * it; a 409 "changed" brings the server's book and another round. Blobs that were opened or
 * accepted go to the keeper, whose seen revision is the floor for the next take.
 */
#include "share/contacts.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "b64/b64.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using api::ApiError;
using api::ApiResult;

namespace {

constexpr std::string_view kBookPath = "/v1/contacts";

// A kept state that cannot be read gives 0, which sets no floor for the blob being opened.
std::uint64_t seen_of(BookAccess& access) {
    auto kept = access.keeper.kept_contacts();
    return kept ? kept->seen : 0;
}

}  // namespace

// No kept state, no blob and a blob that does not open all give the same empty book, so callers
// cannot tell them apart.
ContactBook kept_book(BookAccess& access) {
    auto kept = access.keeper.kept_contacts();
    if (!kept || !kept->contacts) return {};
    const auto& [revision, sealed] = *kept->contacts;
    // The floor is 0 here, unlike in take_book, because this blob was already taken once.
    auto opened = ContactBook::open(access.account_key, access.account, revision, sealed, 0);
    if (!opened) return {};
    return std::move(*opened);
}

ApiResult<std::optional<std::pair<std::uint64_t, ContactBook>>> take_book(
    BookAccess& access, const wire::ContactsAnswer& answer) {
    using Taken = std::optional<std::pair<std::uint64_t, ContactBook>>;
    if (!answer.sealed) return Taken{};
    auto sealed = b64::decode(*answer.sealed);
    if (!sealed) return std::unexpected(ApiError::unexpected());
    auto opened = ContactBook::open(access.account_key, access.account, answer.revision, *sealed,
                                    seen_of(access));
    if (!opened) {
        // Older than what this device has seen: the kept book stands.
        if (opened.error() == core::Error::Refused) return Taken{};
        return std::unexpected(ApiError::core(opened.error()));
    }
    // Kept only after it opened, so an unreadable blob never replaces the kept one or raises the
    // seen revision.
    access.keeper.keep_contacts(answer.revision, *sealed);
    return Taken(std::in_place, answer.revision, std::move(*opened));
}

ApiResult<std::pair<std::uint64_t, ContactBook>> book(BookAccess& access) {
    auto reply = access.api.send("GET", "/v1/contacts?empty=1", {}, api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto answer = reply->json<wire::ContactsAnswer>();
    if (!answer) return std::unexpected(std::move(answer.error()));
    // The server holds no book: the kept contents go with the server's revision, so the next edit
    // that changes them uploads the whole book.
    if (!answer->sealed) return std::pair{answer->revision, kept_book(access)};
    auto taken = take_book(access, *answer);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken) return std::move(**taken);
    // With an answer at revision 5 and 7 already seen, the base is 7 and the next write is 8,
    // above everything this device has seen.
    return std::pair{std::max(answer->revision, seen_of(access)), kept_book(access)};
}

ApiResult<void> edit_book_with(BookAccess& access,
                               const std::function<core::Result<void>(ContactBook&)>& step) {
    // Held across the network calls too. The mutex is not recursive, so a step must not start
    // another edit of the same account.
    std::lock_guard edit(access.edit_lock);
    auto current = book(access);
    if (!current) return std::unexpected(std::move(current.error()));
    auto [base, working] = std::move(*current);

    constexpr int kAttempts = 4;
    for (int attempt = 0;; ++attempt) {
        // Passes 0 to 3 may each write once; the fifth stops here before the step runs again.
        if (attempt == kAttempts) return std::unexpected(ApiError::http(409, "changed"));
        const ContactBook before = working;
        if (auto applied = step(working); !applied) {
            return std::unexpected(ApiError::core(applied.error()));
        }
        if (working == before) return {};

        // The same number is sealed into the blob and sent beside it: base 7 writes 8, and if the
        // server answers 409 with its own 8, the next pass writes 9.
        const std::uint64_t next = base + 1;
        auto sealed = working.seal(access.account_key, access.account, next);
        if (!sealed) return std::unexpected(ApiError::core(sealed.error()));
        json::Value body = json::Value::object();
        body["revision"] = next;
        body["sealed"] = b64::encode(*sealed);
        auto reply = access.api.exchange_json("PUT", kBookPath, body, api::RidezApi::kOrdinary);
        if (!reply) return std::unexpected(std::move(reply.error()));
        if (reply->ok()) {
            access.keeper.keep_contacts(next, *sealed);
            return {};
        }
        if (reply->status != 409 || reply->api_error() != "changed") {
            return std::unexpected(std::move(*reply).into_error());
        }
        auto answer = reply->json<wire::ContactsAnswer>();
        if (!answer) return std::unexpected(std::move(answer.error()));
        auto taken = take_book(access, *answer);
        if (!taken) return std::unexpected(std::move(taken.error()));
        if (*taken) {
            base = (*taken)->first;
            working = std::move((*taken)->second);
            // Merges in the book as it was before the step; the step itself runs again on the
            // merged result.
            working.merge(before);
        } else {
            // The server's book was not taken: start again from the book as
            // it was before this attempt, so the edit is applied and written
            // again rather than counted as done without a write.
            base = answer->revision;
            working = before;
        }
    }
}

ApiResult<Trust> observe_person(BookAccess& access, const PublicIdentity& identity,
                                std::optional<std::string> name, std::uint64_t now_ms) {
    // The step may run several times, so the name is passed on without being moved from; the trust
    // returned is that of the last pass.
    return edit_book<Trust>(access, [&](ContactBook& book) {
        return book.observe(identity, name, now_ms);
    });
}

// Reads only the kept blob and makes no server call.
std::optional<std::string> known_name(BookAccess& access, const core::Id& account) {
    auto kept = kept_book(access);
    const auto* contact = kept.contact(account);
    if (!contact || !contact->name) return std::nullopt;
    return *contact->name;
}

core::Result<Safety> safety(const PublicIdentity& mine, const PublicIdentity& theirs) {
    auto number = core::card::safety_number(mine, theirs);
    if (!number) return std::unexpected(number.error());
    auto qr = core::card::safety_qr(mine, theirs);
    if (!qr) return std::unexpected(qr.error());
    Safety out;
    out.number = std::move(*number);
    std::istringstream words(out.number);
    // Splits at single spaces: "111 222" gives the groups "111" and "222".
    for (std::string group; std::getline(words, group, ' ');) out.groups.push_back(group);
    out.qr = std::move(*qr);
    return out;
}

}  // namespace ridez_desktop::share
