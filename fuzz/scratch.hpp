// A folder of this fuzzing process for the files its inputs are written to,
// in memory where /dev/shm exists, removed when the process ends.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kovra_fuzz {

struct ScratchFolder {
    std::filesystem::path path;
    explicit ScratchFolder(std::string_view prefix) {
        std::string dir = (std::filesystem::exists("/dev/shm")
                               ? std::string("/dev/shm")
                               : std::filesystem::temp_directory_path().string()) +
                          "/" + std::string(prefix) + "_XXXXXX";
        if (!::mkdtemp(dir.data())) std::abort();
        path = dir;
        remove_when_gone(dir);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

  private:
    // libFuzzer ends a run that is interrupted, times out, runs out of memory
    // or finds a fault with _Exit, which runs no destructor. A child process
    // waits on a pipe whose only writing end this process holds, so it reads
    // the end of the pipe however this one ends, and removes the folder then.
    static void remove_when_gone(const std::string& dir) {
        int ends[2];
        // Close-on-exec: the programs the fuzzer starts must not hold the pipe.
        if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
        char rm[] = "/bin/rm";
        char flags[] = "-rf";
        std::string target = dir;
        char* argv[] = {rm, flags, target.data(), nullptr};
        char* envp[] = {nullptr};
        const pid_t child = ::fork();
        if (child < 0) std::abort();
        if (child == 0) {
            // Only calls safe after a fork of a process with threads. A ^C
            // reaches the whole process group: the child outlives it.
            ::close(ends[1]);
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
                ::sigaction(sig, &ignore, nullptr);
            char byte;
            for (ssize_t n = 1; n > 0 || (n < 0 && errno == EINTR);) n = ::read(ends[0], &byte, 1);
            ::execve(rm, argv, envp);
            ::_exit(1);
        }
        ::close(ends[0]);
        // ends[1] stays open for the life of this process.
    }
};

}  // namespace kovra_fuzz
