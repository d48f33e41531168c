/*
 * Asks the directory for an account, by typed user name or by account id, and builds a Person once
 * the identity card has been checked against the keys sent with it. find judges those keys through
 * the contact book and stores the person in FoundPeople; trusted takes the person from there, so
 * an account that was never put there is refused as Unknown. lookup and by_account change neither
 * the book nor the found people.
 */
#include "share/people.hpp"

#include <nlohmann/json.hpp>

#include "accounts/records.hpp"
#include "b64/b64.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using api::ApiError;
using api::ApiResult;

namespace {

// Takes a ShareError by value, so an ApiError or a single case such as ShareError::Unknown{}
// converts at the call.
std::unexpected<ShareError> failed(ShareError error) {
    return std::unexpected(std::move(error));
}

ShareResult<Person> person_of(const api::Reply& reply, std::optional<std::string> name) {
    auto entry = reply.json<wire::DirectoryEntry>();
    if (!entry) return failed(std::move(entry.error()));
    auto person = directory_person(*entry, std::move(name));
    if (!person) return failed(std::move(person.error()));
    return std::move(*person);
}

}  // namespace

// Finding an account again replaces its whole entry, so trusted judges the keys read last.
void FoundPeople::put(const Person& person) {
    std::lock_guard lock(mutex_);
    people_.insert_or_assign(person.identity.account, person);
}

// Gives a copy made under the lock, which stays valid when another thread replaces the entry.
std::optional<Person> FoundPeople::get(const core::Id& account) const {
    std::lock_guard lock(mutex_);
    auto it = people_.find(account);
    if (it == people_.end()) return std::nullopt;
    return it->second;
}

void ShownKeys::put(const PublicIdentity& keys) {
    std::lock_guard lock(mutex_);
    keys_.insert_or_assign(keys.account, keys);
}

std::optional<PublicIdentity> ShownKeys::get(const core::Id& account) const {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(account);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

// A field that does not decode, or a signing key that is not 32 bytes, ends as an unexpected
// answer before the card is looked at. The name is carried along as given and plays no part in the
// card check.
ApiResult<Person> directory_person(const wire::DirectoryEntry& entry, std::optional<std::string> name) {
    auto account = b64::account_id(entry.account);
    if (!account) return std::unexpected(ApiError::unexpected());
    auto signing = b64::array<32>(entry.signing_key);
    if (!signing) return std::unexpected(ApiError::unexpected());
    auto receiving = b64::decode(entry.receiving_key);
    auto card = b64::decode(entry.card);
    if (!receiving || !card) return std::unexpected(ApiError::unexpected());
    auto identity = core::card::check_card(*card, *account, *signing, *receiving);
    if (!identity) return std::unexpected(ApiError::core(identity.error()));
    return Person{std::move(*receiving), entry.account, std::move(name), *identity};
}

ShareResult<Person> lookup(api::RidezApi& api, std::string_view typed) {
    auto name = accounts::username(typed);
    if (!name) return failed(ShareError::BadUsername{});
    json::Value body = json::Value::object();
    body["username"] = *name;
    auto reply = api.exchange_json("POST", "/v1/directory/lookup", body, api::RidezApi::kOrdinary);
    if (!reply) return failed(std::move(reply.error()));
    // The person carries the normal form of the name, not the typed text, and find hands that form
    // to the contact book.
    if (reply->status == 200) return person_of(*reply, *name);
    if (reply->status == 400) return failed(ShareError::BadUsername{});
    if (reply->status == 404) return failed(ShareError::NotOnRidez{});
    if (reply->status == 401) return failed(ApiError::session_gone());
    return failed(std::move(*reply).into_error());
}

ShareResult<Person> by_account(api::RidezApi& api, const core::Id& account) {
    auto reply = api.send("GET", "/v1/directory/accounts/" + b64::uuid(account), {},
                          api::RidezApi::kOrdinary);
    if (!reply) {
        const auto* http = reply.error().as<ApiError::Http>();
        if (http && http->status == 404) return failed(ShareError::Unknown{});
        return failed(std::move(reply.error()));
    }
    // The card is checked against the account named in the entry, which need not be the one asked
    // for; hence the comparison below.
    auto person = person_of(*reply, std::nullopt);
    if (!person) return person;
    // A directory that answers with another account's card is not believed.
    if (person->identity.account != account) return failed(ApiError::core(core::Error::Verify));
    return person;
}

ShareResult<std::pair<Person, Trust>> find(BookAccess& access, FoundPeople& found,
                                            std::string_view typed, std::uint64_t now_ms) {
    auto person = lookup(access.api, typed);
    if (!person) return std::unexpected(std::move(person.error()));
    // Comes before observe_person, so the account's own keys are not entered in the book as a
    // contact's.
    if (person->identity.account == access.account) return failed(ShareError::Yourself{});
    auto trust = observe_person(access, person->identity, person->name, now_ms);
    if (!trust) return failed(std::move(trust.error()));
    // Stored even when the trust is Changed: the caller sees that in the pair, and trusted refuses
    // the person while the book still says so.
    found.put(*person);
    return std::pair{std::move(*person), *trust};
}

ShareResult<Person> trusted(BookAccess& access, const FoundPeople& found, const core::Id& account,
                             std::uint64_t now_ms) {
    auto person = found.get(account);
    if (!person) return failed(ShareError::Unknown{});
    // Trust is read from the book at each call, not remembered from find, so a change since then
    // counts.
    auto current = book(access);
    if (!current) return failed(std::move(current.error()));
    switch (current->second.trust(person->identity)) {
        case Trust::Changed:
            return failed(ShareError::KeyChanged{});
        case Trust::Pinned:
        case Trust::Verified:
            return std::move(*person);
        case Trust::Unknown:
            break;
    }
    auto trust = observe_person(access, person->identity, person->name, now_ms);
    if (!trust) return failed(std::move(trust.error()));
    // Observing gives a verdict of its own, which may differ from the Unknown read above if the
    // book changed in between.
    if (*trust == Trust::Changed) return failed(ShareError::KeyChanged{});
    return std::move(*person);
}

ShownPerson person(BookAccess& access, std::string_view own_name,
                   const core::origin::SharedOrigin& origin) {
    if (origin.account == access.account) {
        return {std::string(own_name), true, origin.label};
    }
    ShownPerson shown;
    shown.name = origin.name;
    // With "anna" in the origin and in the book the name is confirmed; with "anne" in the book,
    // "anna" is still shown, but unconfirmed.
    shown.confirmed = origin.name && known_name(access, origin.account) == origin.name;
    if (origin.label && !origin.label->empty()) shown.device = origin.label;
    return shown;
}

}  // namespace ridez_desktop::share
