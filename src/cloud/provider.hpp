// The cloud-file provider that holds a local folder, as the pair settings, the
// pass and the page name it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ridez_desktop::cloud {

enum class Provider : std::uint8_t { Icloud, Onedrive };

// "icloud" or "onedrive": the stored form.
std::string_view provider_name(Provider provider);
// None for any other name.
std::optional<Provider> provider_named(std::string_view name);

}  // namespace ridez_desktop::cloud
