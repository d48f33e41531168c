// ridez-testserver [--port N] [--mail-domain HOST] [--state DIR]
// Listens on 127.0.0.1 and prints the bound port as one line on stdout. With
// --state the server's state lives in DIR and survives a restart.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server.hpp"

int main(int argc, char** argv) {
    int port = 0;
    std::string mail_domain = "kovra.com";
    std::optional<std::filesystem::path> state_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--mail-domain" && i + 1 < argc) {
            mail_domain = argv[++i];
        } else if (arg == "--state" && i + 1 < argc) {
            state_dir = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: ridez-testserver [--port N] [--mail-domain HOST] [--state DIR]\n");
            return 2;
        }
    }
    try {
        ridez_testserver::Server server(mail_domain, state_dir);
        const int bound = server.bind("127.0.0.1", port);
        if (bound < 0) {
            std::fprintf(stderr, "ridez-testserver: cannot bind port %d\n", port);
            return 1;
        }
        std::printf("%d\n", bound);
        std::fflush(stdout);
        return server.run() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ridez-testserver: %s\n", e.what());
        return 1;
    }
}
