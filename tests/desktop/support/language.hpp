// Sets the language for one test and puts the old one back afterwards.
#pragma once

#include "i18n/i18n.hpp"

namespace ridez_desktop::testing {

class ScopedLanguage {
  public:
    explicit ScopedLanguage(i18n::Lang lang) : saved_(i18n::current()) { i18n::set(lang); }
    ~ScopedLanguage() { i18n::set(saved_); }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

  private:
    i18n::Lang saved_;
};

// What `make` gives with `lang` as the language.
template <class F>
auto in_language(i18n::Lang lang, F&& make) {
    ScopedLanguage scoped(lang);
    return make();
}

}  // namespace ridez_desktop::testing
