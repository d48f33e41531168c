// ridez-testserver [--port N] [--mail-domain HOST] [--state DIR] [--exit-with-parent PID]
//                  [--tls CERT KEY] [--plan CODE]
// Listens on 127.0.0.1 and prints the bound port as one line on stdout. With
// --state the server's state lives in DIR and survives a restart. With --plan
// new accounts get the plan on offer of that code ("family" allows a family)
// in place of the free plan. With --tls
// the update host listens over https on a second port, printed on a second
// line. SIGUSR1 ends a spell offline that "/test/offline" began.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "server.hpp"
#include "update_host.hpp"

int main(int argc, char** argv) {
    int port = 0;
    std::string mail_domain = "kovra.com";
    std::optional<std::filesystem::path> state_dir;
    std::optional<std::pair<std::string, std::string>> tls;
    std::optional<std::string> plan;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--mail-domain" && i + 1 < argc) {
            mail_domain = argv[++i];
        } else if (arg == "--state" && i + 1 < argc) {
            state_dir = argv[++i];
        } else if (arg == "--exit-with-parent" && i + 1 < argc) {
            // A test process that dies must not leave its server behind,
            // holding the test runner's output open.
            const long parent = std::atol(argv[++i]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) return 0;
        } else if (arg == "--tls" && i + 2 < argc) {
            tls.emplace(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (arg == "--plan" && i + 1 < argc) {
            plan = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: ridez-testserver [--port N] [--mail-domain HOST] [--state DIR]"
                         " [--exit-with-parent PID] [--tls CERT KEY] [--plan CODE]\n");
            return 2;
        }
    }
    // Blocked before any thread starts, so only the watcher below takes it.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &wake, nullptr);
    try {
        ridez_testserver::Server server(mail_domain, state_dir);
        if (plan && !server.new_accounts_plan(*plan)) {
            std::fprintf(stderr, "ridez-testserver: no plan \"%s\" on offer\n", plan->c_str());
            return 2;
        }
        std::thread([&server, wake] {
            for (int sig = 0;;)
                if (sigwait(&wake, &sig) == 0 && sig == SIGUSR1) server.online();
        }).detach();
        const int bound = server.bind("127.0.0.1", port);
        if (bound < 0) {
            std::fprintf(stderr, "ridez-testserver: cannot bind port %d\n", port);
            return 1;
        }
        std::printf("%d\n", bound);
        std::optional<ridez_testserver::UpdateHost> updates;
        if (tls) {
            updates.emplace(tls->first, tls->second);
            const int tls_port = updates->bind("127.0.0.1");
            if (tls_port < 0) {
                std::fprintf(stderr, "ridez-testserver: cannot bind the https port\n");
                return 1;
            }
            std::printf("%d\n", tls_port);
            std::thread([&updates] { updates->run(); }).detach();
        }
        std::fflush(stdout);
        return server.run() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ridez-testserver: %s\n", e.what());
        return 1;
    }
}
