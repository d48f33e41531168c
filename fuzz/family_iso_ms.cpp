// The Ridez server's date-time texts and the family's reading of refused
// replies. A first byte below 0x80 reads the rest as a date-time text: what
// reads names a time that, written again in the canonical form, reads as the
// same time. Otherwise the byte picks a status and the rest is the body of a
// refused reply, whose error and text must hold what they promise.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api/reply.hpp"
#include "family/error.hpp"
#include "family/records.hpp"
#include "i18n/i18n.hpp"
#include "json/strict.hpp"

using namespace ridez_desktop;
namespace fw = ridez_desktop::family::wire;
using family::FamilyError;

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// "YYYY-MM-DDThh:mm:ss.mmmZ" of a time, the year as many digits as it needs.
std::string canonical(std::uint64_t ms) {
    const std::uint64_t z = ms / 86'400'000 + 719'468;
    const std::uint64_t era = z / 146'097;
    const std::uint64_t doe = z - era * 146'097;
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const std::uint64_t in_day = ms % 86'400'000;
    char out[64];
    std::snprintf(out, sizeof out, "%04llu-%02llu-%02lluT%02llu:%02llu:%02llu.%03lluZ",
                  static_cast<unsigned long long>(year), static_cast<unsigned long long>(month),
                  static_cast<unsigned long long>(day),
                  static_cast<unsigned long long>(in_day / 3'600'000),
                  static_cast<unsigned long long>(in_day / 60'000 % 60),
                  static_cast<unsigned long long>(in_day / 1000 % 60),
                  static_cast<unsigned long long>(in_day % 1000));
    return out;
}

void date_time(std::string_view text) {
    auto ms = fw::iso_ms(text);
    if (!ms) return;
    check(text.size() >= 12 && text.back() == 'Z' && text.find('T') != std::string_view::npos);
    check(fw::iso_ms(canonical(*ms)) == ms);
}

void refused(std::uint16_t status, std::string_view body) {
    api::Reply reply;
    reply.status = status;
    reply.body.assign(body.begin(), body.end());
    const FamilyError error = family::refusal(reply);
    check(!family::explain(error).empty());
    if (status == 401) {
        check(error == FamilyError(api::ApiError::session_gone()));
        return;
    }
    if (const auto* s = error.as<FamilyError::FamilySwitch>()) {
        check(status == 409 && reply.api_error() == "family_switch");
        auto value = json::parse(reply.body);
        std::optional<std::uint64_t> after;
        if (value && value->contains("switchAfter") && (*value)["switchAfter"].is_string())
            after = fw::iso_ms((*value)["switchAfter"].get<std::string>());
        check(s->after_ms == after);
    } else if (error.is<FamilyError::OwnSubscription>()) {
        check(status == 409 && reply.api_error() == "own_subscription");
    } else {
        check(error == FamilyError(api::ApiError::http(status, reply.api_error())));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] < 0x80) {
        date_time(rest);
        // The same text as the time of a refusal to move to another family.
        if (auto body = json::write(
                nlohmann::json{{"error", "family_switch"}, {"switchAfter", std::string(rest)}})) {
            refused(409, *body);
        }
        return 0;
    }
    static constexpr std::uint16_t kStatuses[] = {401, 403, 404, 409, 429, 500};
    refused(kStatuses[data[0] % std::size(kStatuses)], rest);
    return 0;
}
