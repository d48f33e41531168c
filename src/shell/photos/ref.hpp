// The page's reference to one photo: its node id and whether it lies in the
// family album. Read from {"id", "family"} (other keys ignored, "family" may
// be left out) or from ["id"] / ["id", family]; anything else is refused,
// which the dispatcher answers as its argument error before the command runs.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kovra_ridez::shell::photos {

struct PhotoRef {
    std::string id;  // unpadded base64url, as the page sent it
    bool family = false;
    friend bool operator==(const PhotoRef&, const PhotoRef&) = default;
};

template <class J>
void from_json(const J& j, PhotoRef& ref) {
    PhotoRef out;
    if (j.is_object()) {
        auto id = j.find("id");
        if (id == j.end() || !id->is_string()) throw std::invalid_argument("photo without id");
        out.id = id->template get<std::string>();
        if (auto family = j.find("family"); family != j.end()) {
            if (!family->is_boolean()) throw std::invalid_argument("family is not true or false");
            out.family = family->template get<bool>();
        }
    } else if (j.is_array()) {
        if (j.empty() || j.size() > 2) throw std::invalid_argument("photo of one or two values");
        if (!j[0].is_string()) throw std::invalid_argument("photo without id");
        out.id = j[0].template get<std::string>();
        if (j.size() == 2) {
            if (!j[1].is_boolean()) throw std::invalid_argument("family is not true or false");
            out.family = j[1].template get<bool>();
        }
    } else {
        throw std::invalid_argument("photo is neither an object nor a list");
    }
    ref = std::move(out);
}

}  // namespace kovra_ridez::shell::photos
