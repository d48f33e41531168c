// A signed-up computer whose sync pairs a test adds through the pair list,
// each with its runner, as the add command does. The pairs' folders lie in
// the test's own folder, which the pages' sync-folder rules accept.
#pragma once

#include "shell/folder/registry.hpp"
#include "shell/page_fixture.hpp"
#include "syncfolder/pairs.hpp"

namespace shell_test {

class PairTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (HasFatalFailure()) return;
        i18n::set(i18n::Lang::English);
        page = start(here);
        sign_up_ready(page);
        if (HasFatalFailure()) return;
        shell = page->shell();
        session = session_of(*shell);
        ASSERT_TRUE(session);
        // The live loop's first catch-up brings the drive root into the index.
        ASSERT_TRUE(eventually([&] { return session->ridez_root().has_value(); }));
        root = session->ridez_root().value();
        places = ridez_desktop::syncfolder::settings::Places::this_computer(files.path / "home",
                                                                            shell->env->data_dir);
        places.system.clear();  // the test's folders lie in /tmp
    }

    kovra_ridez::shell::folder::Engine add(const std::string& name,
                                           const ridez_desktop::syncfolder::pairs::Target& target) {
        namespace folder = kovra_ridez::shell::folder;
        auto all = folder::pairs(*shell);
        EXPECT_TRUE(all);
        if (!all) return nullptr;
        auto made = (*all)->add_with_release(local(name), target, false, false, places);
        EXPECT_TRUE(made) << (made ? "" : made.error());
        if (!made) return nullptr;
        EXPECT_TRUE(folder::append(*shell, folder::runner(page, *made)));
        return *made;
    }

    std::filesystem::path local(const std::string& name) const {
        return files.path / "home" / name;
    }

    Computer here;
    TempDir files;
    std::shared_ptr<RecordingPage> page;
    std::shared_ptr<shell::Shell> shell;
    std::shared_ptr<session::RidezSession> session;
    core::Id root{};
    ridez_desktop::syncfolder::settings::Places places;
};

}  // namespace shell_test
