/*
 * Turns a conflict, an answer and a cloud provider into their stored or shown forms and reads the
 * last two back, giving none for anything unknown. It also tests whether a folder may have its
 * local copies released.
 */
#include "syncfolder/pass.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

namespace ridez_desktop::syncfolder {

namespace cbor = kovra_ridez_core::cbor;

nlohmann::ordered_json Conflict::to_json() const {
    nlohmann::ordered_json o;
    o["id"] = id;
    o["path"] = path;
    o["hereSize"] = here_size;
    o["hereMs"] = here_ms;
    o["ridezSize"] = ridez_size;
    o["ridezMs"] = ridez_ms;
    return o;
}

std::string_view answer_text(Answer answer) {
    switch (answer) {
        case Answer::Here:
            return "here";
        case Answer::Ridez:
            return "ridez";
        case Answer::Both:
            return "both";
    }
    // Reached only by a value outside the three enumerators; it then reads as "here".
    return "here";
}

std::optional<Answer> read_answer(std::string_view text) {
    for (Answer a : {Answer::Here, Answer::Ridez, Answer::Both})
        if (answer_text(a) == text) return a;
    return std::nullopt;
}

cbor::Value provider_cbor(Provider provider) {
    return cbor::Value::text(cloud::provider_name(provider));
}

std::optional<Provider> read_provider(const cbor::Value& value) {
    const auto* text = value.as_text();
    if (!text) return std::nullopt;
    const std::string_view s(text->data(), text->size());
    return cloud::provider_named(s);
}

namespace release {

bool safe_root(const std::filesystem::path& local, std::optional<Provider> cloud) {
    if (cloud) return false;
    std::filesystem::path folder = local.lexically_normal();
    // A trailing slash leaves the last component empty: "x/kovra Ridez/" has no filename, so its
    // parent "x/kovra Ridez" is the path to test.
    if (!folder.has_filename()) folder = folder.parent_path();
    if (folder.filename() != "kovra Ridez") return false;
    std::error_code ec;
    // symlink_status does not follow a link, so a link to a folder fails the directory test.
    const auto st = std::filesystem::symlink_status(folder, ec);
    return !ec && std::filesystem::is_directory(st);
}

}  // namespace release

}  // namespace ridez_desktop::syncfolder
