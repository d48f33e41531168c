// A program that updates itself: it checks the given update host through the
// update commands, prints each answer as one JSON line, and when the restart
// command asks for it, starts its own (new) file as the program does. The
// install tests run a copy of it from a temporary folder.
//
// update_driver --manifest URL --ca FILE --key BASE64 --data DIR [--user UID]
#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "i18n/i18n.hpp"
#include "main/dispatch.hpp"
#include "main/entry.hpp"
#include "net/system_transport.hpp"
#include "selfupdate/updater.hpp"
#include "shell/updates/service.hpp"

namespace {

namespace main_ = kovra_ridez::main;
namespace updates = kovra_ridez::shell::updates;
using Json = nlohmann::ordered_json;

class DriverPage final : public kovra_ridez::shell::AppHandle {
  public:
    bool emit(std::string_view, const Json&) override { return true; }
    void restart() override { restart_ = true; }
    bool restart_requested() const { return restart_.load(); }

  private:
    std::atomic<bool> restart_{false};
};

Json call(const main_::Commands& commands, const std::shared_ptr<DriverPage>& page,
          const std::string& name, Json args = Json::object()) {
    std::promise<main_::Answer> answered;
    auto answer = answered.get_future();
    main_::Call c{name, std::move(args), page, {}};
    commands.dispatch(std::move(c),
                      [&answered](main_::Answer a) { answered.set_value(std::move(a)); });
    auto a = answer.get();
    Json line{{"command", name}};
    if (a)
        line["ok"] = *a;
    else
        line["err"] = a.error();
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    std::string manifest, ca, key, data;
    long user = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--manifest")
            manifest = argv[i + 1];
        else if (arg == "--ca")
            ca = argv[i + 1];
        else if (arg == "--key")
            key = argv[i + 1];
        else if (arg == "--data")
            data = argv[i + 1];
        else if (arg == "--user")
            user = std::atol(argv[i + 1]);
    }
    const auto& executable = ridez_desktop::selfupdate::running_executable();
    if (user >= 0) {
        const auto id = static_cast<uid_t>(user);
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) return 3;
    }
    ridez_desktop::i18n::set(ridez_desktop::i18n::Lang::English);

    auto transport = ridez_desktop::net::SystemTransport::create(ca);
    if (!transport) return 4;
    updates::Platform platform;
    platform.updater.endpoint = manifest;
    platform.updater.public_key = key;
    platform.updater.current_version = "0.1.10";
    platform.updater.executable = executable;
    platform.updater.transport = *transport;
    platform.clock = std::make_shared<ridez_desktop::lanes::SystemClock>();
    auto page = std::make_shared<DriverPage>();
    const auto path = std::filesystem::path(data) / "updates.json";
    page->manage(std::make_shared<updates::Updates>(path, updates::Settings::read(path), platform));

    const auto commands = main_::command_table();
    call(commands, page, "update_check");
    // A download started by the check holds the busy lock until it ends.
    for (int i = 0; i < 6000; ++i) {
        if (page->updates()->try_busy()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    call(commands, page, "update_state");
    call(commands, page, "update_restart");
    if (!page->restart_requested()) return 0;
    main_::restart_program(executable, argv);
    std::perror("restart");
    return 5;
}
