// People as sharing meets them: accounts read from the directory, their keys
// proven by their identity cards, and the names shown for them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "api/reply.hpp"
#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "json/strict.hpp"
#include "origin.hpp"
#include "share/contacts.hpp"
#include "share/error.hpp"
#include "share/wire.hpp"

namespace ridez_desktop::share {

// In memory only.
struct Person {
    kovra_ridez_core::Bytes receiving_key;
    // As the directory sent it; sent back unchanged in share requests.
    std::string account;
    // The user name it was found by; none when read by account id.
    std::optional<std::string> name;
    PublicIdentity identity;
};

// The people found by user name in this run of the program; never on disk.
class FoundPeople {
  public:
    // A poisoned lock leaves the person out.
    void put(const Person& person);
    std::optional<Person> get(const kovra_ridez_core::Id& account) const;

  private:
    mutable std::mutex mutex_;
    std::map<kovra_ridez_core::Id, Person> people_;
};

// The keys of each person whose safety number the user was shown in this
// sign-in, the latest per account; never on disk. Only keys the user could
// compare may be marked verified as "new", never ones read afresh later.
class ShownKeys {
  public:
    void put(const PublicIdentity& keys);
    std::optional<PublicIdentity> get(const kovra_ridez_core::Id& account) const;

  private:
    mutable std::mutex mutex_;
    std::map<kovra_ridez_core::Id, PublicIdentity> keys_;
};

// The person of a directory entry, its card checked against its keys.
api::ApiResult<Person> directory_person(const wire::DirectoryEntry& entry,
                                        std::optional<std::string> name);

// POST "/v1/directory/lookup" with the user name in normal form.
ShareResult<Person> lookup(api::RidezApi& api, std::string_view typed);

// GET "/v1/directory/accounts/{uuid}": the person without a name; the found
// people are not changed.
ShareResult<Person> by_account(api::RidezApi& api, const kovra_ridez_core::Id& account);

// Looks the name up, observes the keys in the contact book and keeps the
// person among the found people.
ShareResult<std::pair<Person, Trust>> find(BookAccess& access, FoundPeople& found,
                                            std::string_view typed, std::uint64_t now_ms);

// The person found before whose key the book pins or verifies; a person
// the book does not know yet is pinned first.
ShareResult<Person> trusted(BookAccess& access, const FoundPeople& found,
                             const kovra_ridez_core::Id& account, std::uint64_t now_ms);

// The name shown for the author of a version or change in a share.
struct ShownPerson {
    std::optional<std::string> name;
    bool confirmed = false;
    std::optional<std::string> device;
};
ShownPerson person(BookAccess& access, std::string_view own_name,
                   const kovra_ridez_core::origin::SharedOrigin& origin);

}  // namespace ridez_desktop::share
