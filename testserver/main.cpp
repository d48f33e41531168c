// ridez-testserver [--port N] [--mail-domain HOST]
// Listens on 127.0.0.1 and prints the bound port as one line on stdout.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "server.hpp"

int main(int argc, char** argv) {
    int port = 0;
    std::string mail_domain = "kovra.test";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--mail-domain" && i + 1 < argc) {
            mail_domain = argv[++i];
        } else {
            std::fprintf(stderr, "usage: ridez-testserver [--port N] [--mail-domain HOST]\n");
            return 2;
        }
    }
    try {
        ridez_testserver::Server server(mail_domain);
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
