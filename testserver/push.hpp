// Push settings on the server side: per account the three push switches and
// the muted shares in the order they were muted. Kept in memory only, under
// the state's lock.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace ridez_testserver::push {

struct Settings {
    bool content = true;
    bool invites = true;
    bool family = true;
    std::vector<std::string> muted;  // share ids, base64url
};

struct Push {
    std::map<std::string, Settings> by_account;  // by account id
    // Mutes one account may hold; "/test/push" sets another.
    std::size_t mute_limit = 1000;
};

}  // namespace ridez_testserver::push
