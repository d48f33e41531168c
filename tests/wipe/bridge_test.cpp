// A password or the recovery words on their way from the page's text through
// the dispatcher to a command, the words on their way back to the page, and
// the sign-in token as it is kept, leave nothing in memory given back to the
// heap.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "accounts/records.hpp"
#include "main/dispatch.hpp"
#include "secrets/secrets.hpp"
#include "setup/draft.hpp"
#include "setup/env.hpp"
#include "shell/shell.hpp"
#include "wipe/released_memory.hpp"

namespace {

namespace main = kovra_ridez::main;
namespace shell = kovra_ridez::shell;

class Page final : public shell::AppHandle {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

std::size_t threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The page's text of a call, in a block of the heap as the web view's is.
std::unique_ptr<char[]> text_of(std::string_view call) {
    auto text = std::make_unique<char[]>(call.size());
    std::copy(call.begin(), call.end(), text.get());
    return text;
}

// What the window does with a call: read it from the text, dispatch it and
// wait for the envelope of its answer. Returns once the command's thread
// has let go of the call, so everything it released was seen.
main::SecretString call_through(const main::Commands& table, std::string_view call,
                                std::shared_ptr<shell::AppHandle> app) {
    const std::size_t before = threads();
    auto text = text_of(call);
    auto read = main::read_call(std::span<char>(text.get(), call.size()));
    text.reset();
    if (!read) return main::SecretString("malformed");
    read->app = std::move(app);
    std::promise<main::SecretString> answered;
    auto answer = answered.get_future();
    if (!table.dispatch(std::move(*read),
                        [&](main::Answer a) { answered.set_value(main::envelope(a)); }))
        return main::SecretString("not found");
    auto out = answer.get();
    while (threads() > before) std::this_thread::yield();
    return out;
}

std::shared_ptr<ridez_desktop::setup::RecoveryDraft> marked_draft() {
    auto draft = std::make_shared<ridez_desktop::setup::RecoveryDraft>();
    std::string words(marker);
    for (int i = 1; i < 24; ++i) words += " abandon";
    draft->words.assign(words.begin(), words.end());
    kovra_ridez_core::wipe(words.data(), words.capacity());
    draft->positions = {1, 2, 3};
    return draft;
}

TEST(BridgeReleasedMemory, SecretsGoingInAndOutLeaveNothingBehind) {
    const main::Commands table = main::command_table();
    const std::string secret = std::string(marker) + " and a password past any inline buffer";
    auto bare = std::make_shared<Page>();
    auto first = std::make_shared<Page>();
    first->manage(std::make_shared<shell::Shell>(nullptr));
    first->shell()->phase = shell::phase::FirstDevice{marked_draft(), nullptr};

    const struct {
        const char* what;
        std::string call;
        std::shared_ptr<shell::AppHandle> app;
        bool marked_answer;
    } cases[] = {
        {"register",
         R"({"cmd":"register","args":{"username":"alice","password":")" + secret + R"("}})", bare,
         false},
        {"sign_in", R"({"cmd":"sign_in","args":{"password":")" + secret + R"(","username":"a"}})",
         bare, false},
        {"recover", R"({"cmd":"recover","args":{"words":")" + secret + R"("}})", bare, false},
        {"step_up", R"({"cmd":"step_up","args":{"password":")" + secret + R"("}})", bare, false},
        {"an escaped password",
         R"({"cmd":"register","args":{"username":"alice","password":"\u0077ipe-me-7c1e\n"}})", bare,
         false},
        {"a command that does not exist",
         R"({"cmd":"no_such","args":{"password":")" + secret + R"("}})", bare, false},
        {"a call of another shape", R"({"cmd":"register","args":{"password":")" + secret + "\"}",
         bare, false},
        {"recovery_words", R"({"cmd":"recovery_words","args":{}})", first, true},
    };
    for (const auto& c : cases) {
        bool marked = false;
        EXPECT_EQ(released_with_marker([&] {
                      const auto answer = call_through(table, c.call, c.app);
                      marked = std::string_view(answer).find(marker) != std::string_view::npos;
                  }),
                  0u)
            << c.what;
        EXPECT_EQ(marked, c.marked_answer) << c.what;
    }
}

TEST(BridgeReleasedMemory, TheKeptSignInLeavesNoTokenBehind) {
    namespace rd = ridez_desktop;
    const std::string stored = R"({"token":")" + std::string(marker) +
                               R"(-and-the-rest-of-the-token","account":{"username":"alice",)"
                               R"("address":"alice@kovra.com","state":"active"}})";
    rd::setup::Env env;
    env.secrets = std::make_shared<rd::secrets::MemoryStore>();
    EXPECT_EQ(released_with_marker([&] {
                  // Read as the stored item is read, then written as a new one is.
                  auto kept = rd::json::parse_secret(stored);
                  ASSERT_TRUE(kept);
                  auto session = rd::accounts::AppSession::from_json(*kept);
                  ASSERT_TRUE(session);
                  EXPECT_TRUE(env.keep(*session));
              }),
              0u);
    auto item = env.secrets->read(rd::secrets::item::app_session);
    ASSERT_TRUE(item && *item);
    EXPECT_EQ(std::string((*item)->begin(), (*item)->end()), stored);
}

}  // namespace
