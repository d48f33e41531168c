#include "syncfolder/contents.hpp"

#include "syncfolder/apply.hpp"

namespace ridez_desktop::syncfolder::apply {

Again Pass::contents(std::stop_token) {
    return false;
}

Again Pass::upload_all(std::vector<contents::Job>, std::stop_token) {
    return false;
}

Again Pass::apply_sent(contents::Sent) {
    return false;
}

void Pass::tell(const Id&, const Id&, std::string_view, bool) {}

Step Pass::landed(const Id&, std::string_view, const std::filesystem::path&, const Id&,
                  const remote::RemoteItem&) {
    return {};
}

}  // namespace ridez_desktop::syncfolder::apply
