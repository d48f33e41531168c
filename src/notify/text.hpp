// The one sentence a received notice is shown as, in English or Turkish, on
// the desktop or in the window. The texts are built in, word for word, apart
// from the message tables; only names, counts and dates are filled in. A
// notice without trusted detail gets a generic text of its kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "notify/open.hpp"

namespace ridez_desktop::notify::text {

using kovra_ridez_core::notify::Notice;

// Where the items of kinds 1 and 2 went: an album or a folder, with the name
// to show, or the family's own album or folder space.
struct Place {
    std::optional<std::string> name;
    bool folder = true;
    bool family = false;
};

Place place(const Notice& notice);

// The Turkish place is written towards it (kind 1) or in it (kind 2).
enum class Case { Dative, Locative };

// "a photo" for one, "3 photos" otherwise (0 too).
std::string plural_en(std::uint64_t count, std::string_view singular, std::string_view plural,
                      std::string_view article);

// "Family album", "the 'Trip' album", "a folder".
std::string place_en(const Place& place);

// "Aile albümüne", "'Trip' albümüne", "bir klasörde".
std::string to_tr(const Place& place, Case grammatical_case);

// The UTC day and month of `ms`: "until 5 March", "5 Mart'a kadar".
std::string until(std::uint64_t ms, bool english);

// Kinds 10 (`is_closed` false: is closing) and 23 (was closed).
std::string closed(const Notice& notice, bool english, bool is_closed);

// Kinds 9 and 22.
std::string dissolved(std::optional<std::uint64_t> until_ms, bool english);

// The sentence of a notice; the generic one when it failed to open (none),
// names a code without a kind, or came by a road its kind does not take.
std::string body(const std::optional<Notice>& notice, bool english);

}  // namespace ridez_desktop::notify::text
