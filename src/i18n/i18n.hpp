// Texts shown to people, looked up by dotted message key in the Turkish or the
// English table. The language is chosen once at start from the system's
// preferred languages and never changes afterwards.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ridez_desktop::i18n {

enum class Lang : std::uint8_t { Turkish = 0, English = 1 };

// What the page is told: "tr" or "en".
std::string_view page_form(Lang lang);

void set(Lang lang);
Lang current();

// The first entry that is not blank, "C" or "POSIX" decides: Turkish when it
// starts with "tr" (any case), English otherwise; Turkish when none decides.
Lang pick(std::span<const std::string> languages);

// Reads one environment variable; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Preferred languages from LANGUAGE (a colon-separated list), then LC_ALL,
// LC_MESSAGES and LANG, each without its ".codeset" and "@modifier".
std::vector<std::string> system_languages(const EnvLookup& env);
std::vector<std::string> system_languages();

Lang at_start(const EnvLookup& env);
Lang at_start();

using Table = std::unordered_map<std::string_view, std::string_view>;
const Table& table(Lang lang);

// Never fails: a key missing from `lang` falls back to Turkish, then to "?".
std::string_view text(Lang lang, std::string_view key);
std::string_view t(std::string_view key);

// A placeholder value in its text form.
class Arg {
  public:
    Arg(std::string_view name, std::string_view value) : name_(name), value_(value) {}
    Arg(std::string_view name, const std::string& value) : name_(name), value_(value) {}
    Arg(std::string_view name, const char* value) : name_(name), value_(value) {}
    template <std::integral I>
    Arg(std::string_view name, I value) : name_(name), value_(std::to_string(value)) {}

    std::string_view name() const { return name_; }
    const std::string& value() const { return value_; }

  private:
    std::string_view name_;
    std::string value_;
};

// The text of `key` with every "{name}" of each pair replaced, pair by pair.
std::string tf(std::string_view key, std::initializer_list<Arg> args);
std::string fill(std::string_view text, std::span<const Arg> args);

// "5 March 2025" / "5 Mart 2025": the UTC date of `ms`, in the current language.
std::string date(std::uint64_t ms);

}  // namespace ridez_desktop::i18n
