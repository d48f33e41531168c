// "updates.json", the update service's settings, as the program finds it on
// the disk: any bytes. What reads is written back as a text that reads to
// the same settings, and saved reads again the same; the file reader gives
// what the text reader gives, or the defaults.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/updates/state.hpp"

namespace fs = std::filesystem;
using kovra_ridez::shell::updates::Settings;

namespace {

struct Folder {
    fs::path path = (fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                    ("fuzz-updates-settings-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = Settings::parse(text);
    if (parsed) {
        const auto again = Settings::parse(parsed->text());
        if (!again || *again != *parsed) std::abort();
    }
    const fs::path file = folder.path / "updates.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    if (Settings::read(file) != parsed.value_or(Settings{})) std::abort();
    if (parsed && (!parsed->save(file) || Settings::read(file) != *parsed)) std::abort();
    return 0;
}
