// The photos screen's commands: thumbnails by address, previews and
// placeholders as data URLs, the viewer's copies behind media tokens, the own
// and family library and a photo's origin. Every error is a text for the page.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"
#include "shell/app.hpp"
#include "shell/photos/ref.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::photos {
struct PhotoView;
struct FamilyPhotos;
}  // namespace ridez_desktop::photos

namespace kovra_ridez::shell::photos {

using Answer = std::expected<nlohmann::ordered_json, std::string>;

// The ready account's session; "common.sign_in_first" otherwise.
std::expected<std::shared_ptr<ridez_desktop::session::RidezSession>, std::string> session(
    Shell& shell);

// The text of "common.sign_in_first".
std::string session_refusal();

// "data:image/jpeg;base64,…" of the item's preview, or null.
Answer preview(Shell& shell, const PhotoRef& item);
// The address of the item's thumbnail under the media scheme
// ("zovuroze://localhost/t-…", the same for the item until sign-out), or null
// when it has none. The picture is fetched before the answer, so the address
// serves it from the thumbnail cache: a web view that let it go fetches it
// again instead of keeping every picture it was shown.
Answer thumbnail(Shell& shell, const PhotoRef& item);
// The item's thumbnail as JPEG bytes, fetched as `thumbnail` does; none when
// it has none.
using Picture = std::shared_ptr<const kovra_ridez_core::Bytes>;
std::expected<Picture, std::string> thumbnail_picture(Shell& shell, const PhotoRef& item);
// The item's id as sent to the address of its placeholder, for the first 500
// items that carry a placeholder that draws: "<thumbnail address>/blur", a
// small PNG the web view may drop and fetch again, where each distinct data
// URL it was shown stayed with it.
Answer placeholders(Shell& shell, const std::vector<PhotoRef>& items);
// The last part of a placeholder's address.
inline constexpr std::string_view placeholder_part = "blur";
// The item's placeholder as PNG bytes; none when it has none that draws.
std::optional<kovra_ridez_core::Bytes> placeholder_picture(Shell& shell, const PhotoRef& item);
// A fresh media token for a kept copy of the item's current version; the
// download reports "photo-media".
Answer media(const std::shared_ptr<AppHandle>& app, const PhotoRef& item);
// {"own", "family", "familyError"} as compact JSON text; keeps the family
// album's tree for the commands above. A library of many thousand photos is
// written straight rather than built as a tree to be written out again.
std::expected<std::string, std::string> library(Shell& shell);
// That text of the records: exactly what their `to_json` trees dump to.
void write_library(std::string& out, const std::vector<ridez_desktop::photos::PhotoView>& own,
                   const ridez_desktop::photos::FamilyPhotos* family,
                   const std::optional<std::string>& family_error);
// {"device", "deviceKind", "thisDevice"} of an own drive's node.
Answer origin(Shell& shell, const std::string& id);

// The number of placeholders one call draws at most.
inline constexpr std::size_t max_placeholders = 500;

}  // namespace kovra_ridez::shell::photos
