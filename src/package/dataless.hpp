// Whether a cloud provider has left an item on disk without its contents (a
// placeholder that reading would fail on or fetch at an unplanned moment).
// Linux file systems carry no such mark, so the system answer is no; tests
// put an answer of their own in place for the current thread.
#pragma once

#include <filesystem>
#include <functional>

namespace ridez_desktop::package {

// Looks at the item itself, never through a symbolic link.
bool dataless(const std::filesystem::path& path);

class ScopedDataless {
  public:
    explicit ScopedDataless(std::function<bool(const std::filesystem::path&)> answer);
    ~ScopedDataless();
    ScopedDataless(const ScopedDataless&) = delete;
    ScopedDataless& operator=(const ScopedDataless&) = delete;

  private:
    std::function<bool(const std::filesystem::path&)> answer_;
    const std::function<bool(const std::filesystem::path&)>* previous_;
};

}  // namespace ridez_desktop::package
