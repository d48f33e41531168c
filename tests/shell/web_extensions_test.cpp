// Where the program finds the page's helper for the web engine's process:
// beside it in a build, and under whatever prefix an install put both.
#include "main/window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "ridez-webext-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(WebExtensions, ABuildFindsTheFolderBesideTheProgram) {
    TempDir dir;
    fs::create_directories(dir.path / "web-extensions");
    EXPECT_EQ(kovra_ridez::main::web_extensions_folder(dir.path), (dir.path / "web-extensions").string());
}

#if defined(KOVRA_CMAKE) && defined(KOVRA_BUILD_DIR) && defined(KOVRA_INSTALL_BINDIR)
TEST(WebExtensions, AnInstallUnderAnotherPrefixFindsItsOwnModule) {
    TempDir prefix;
    const std::string command = std::string("'") + KOVRA_CMAKE + "' --install '" + KOVRA_BUILD_DIR +
                                "' --prefix '" + prefix.path.string() +
                                "' --component web > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const fs::path program_dir = prefix.path / KOVRA_INSTALL_BINDIR;
    fs::create_directories(program_dir);
    const fs::path found = kovra_ridez::main::web_extensions_folder(program_dir);
    // Under the temporary prefix, not the one the build was configured with.
    EXPECT_TRUE(found.string().starts_with(prefix.path.string())) << found;
    EXPECT_TRUE(fs::exists(found / "libkovra_ridez_web.so")) << found;
}
#endif

}  // namespace
