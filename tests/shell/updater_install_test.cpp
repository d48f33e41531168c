// Putting a verified package in place of the program: what lies at the
// temporary name beside it is never opened, and the new program keeps the
// old one's mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../testserver/signer.hpp"
#include "selfupdate/updater.hpp"

namespace updater_install_test_unit {

namespace {

namespace fs = std::filesystem;
namespace su = ridez_desktop::selfupdate;
namespace signer = ridez_testserver::minisign;
using kovra_ridez_core::Bytes;

// Hands a signed package straight to an updater and compares the files on disk before and after.
// Setup makes a new key, signs the package with it and gives the updater the public half, so the
// signature fits and the outcome depends on how the program file is replaced. The transport
// answers each request with an error, so nothing here can come from a download.
class NoNetwork final : public ridez_desktop::net::Transport {
  public:
    ridez_desktop::net::NetResult<ridez_desktop::net::HttpResponse> send(
        ridez_desktop::net::HttpRequest, std::stop_token) override {
        return std::unexpected(ridez_desktop::net::NetError::Failed);
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spill(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // lstat describes a link itself and not its target. The mask drops the file type, so 0100750
    // gives 0750; a missing file gives 0.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class UpdaterInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "kovra-install-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir = templ;
        exe = dir / "kovra_ridez";
        spill(exe, "old program");
        ::chmod(exe.c_str(), 0750);
        temp = exe;
        // Must be the very name the updater writes to, built from this process's id, or the
        // planted files would not be in its way.
        temp += ".update-" + std::to_string(::getpid());
        const auto key = signer::SigningKey::generate();
        su::Config config;
        config.endpoint = "https://127.0.0.1:1/manifest.json";
        config.public_key = signer::base64(key.public_key_file());
        config.current_version = "0.1.0";
        config.executable = exe;
        config.transport = std::make_shared<NoNetwork>();
        updater.emplace(su::Updater::make(std::move(config), 1000).value());
        record.version = "0.2.0";
        // The signed comment names the same version as the record; the two have to agree.
        record.signature = signer::base64(signer::sign(key, package, "timestamp:1\tversion:0.2.0"));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    const std::string text = "#!/bin/sh\necho new\n";
    // Built from `text`, which must stay declared above it because members are initialised in that
    // order.
    const Bytes package = Bytes(text.begin(), text.end());
    fs::path dir, exe, temp;
    std::optional<su::Updater> updater;
    su::Record record;
};

TEST_F(UpdaterInstall, ThePackageReplacesTheProgramWithItsMode) {
    ASSERT_TRUE(updater->install(record, package));
    EXPECT_EQ(slurp(exe), text);
    EXPECT_EQ(mode_of(exe), 0750u);
    // symlink_status does not follow links, so even a dangling link left behind would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

TEST_F(UpdaterInstall, WhatLiesAtTheTemporaryNameIsNeverOpened) {
    const auto victim = dir / "victim";
    const struct {
        const char* what;
        void (*plant)(const fs::path& temp, const fs::path& victim);
    } cases[] = {
        {"a link to another file",
         [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }},
        {"a link to nowhere",
         [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.string() + "-none", t); }},
        {"a file", [](const fs::path& t, const fs::path&) { spill(t, "someone's file"); }},
    };
    for (const auto& c : cases) {
        spill(victim, "victim");
        ::chmod(victim.c_str(), 0600);
        c.plant(temp, victim);
        const auto before = fs::symlink_status(temp).type();

        EXPECT_FALSE(updater->install(record, package)) << c.what;
        EXPECT_EQ(slurp(exe), "old program") << c.what;
        EXPECT_EQ(slurp(victim), "victim") << c.what;
        EXPECT_EQ(mode_of(victim), 0600u) << c.what;
        // Opening the dangling link to create a file would have made this target appear.
        EXPECT_FALSE(fs::exists(victim.string() + "-none")) << c.what;
        // Not ours to remove.
        EXPECT_EQ(fs::symlink_status(temp).type(), before) << c.what;
        // Removes the link and not its target. The name must be free again, since create_symlink
        // throws when it exists.
        fs::remove(temp);
    }
}

}  // namespace

}  // namespace updater_install_test_unit
