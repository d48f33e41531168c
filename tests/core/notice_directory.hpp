// The directory as the opening of a notice reads it (own account, known
// people, spaces), held in plain maps: what tests and the fuzz target of
// notice plaintexts hand to `notify::open::finish`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "bytes.hpp"
#include "prim/ed25519.hpp"

namespace kovra_ridez_core::test_support {

struct NoticePerson {
    prim::Ed25519Public key{};
    std::optional<std::string> name;
    bool verified = false;
};

struct NoticePlace {
    std::string name;
    std::uint8_t kind = 0, origin = 0, mark = 0;
};

struct NoticeDirectory {
    Id account{};
    std::map<Id, NoticePerson> accounts;
    std::map<Id, NoticePlace> spaces;
    const NoticePerson* known_account(const Id& a) const {
        auto it = accounts.find(a);
        return it == accounts.end() ? nullptr : &it->second;
    }
};

}  // namespace kovra_ridez_core::test_support
