/*
 * Keeps one answer per thread behind a pointer that scoped objects set and restore, so they must
 * end in reverse order of their creation.
 */
#include "package/dataless.hpp"

namespace ridez_desktop::package {

namespace {
thread_local const std::function<bool(const std::filesystem::path&)>* current = nullptr;
}

bool dataless(const std::filesystem::path& path) {
    return current != nullptr && (*current)(path);
}

ScopedDataless::ScopedDataless(std::function<bool(const std::filesystem::path&)> answer)
    : answer_(std::move(answer)), previous_(current) {
    current = &answer_;
}

ScopedDataless::~ScopedDataless() {
    current = previous_;
}

}  // namespace ridez_desktop::package
