// What the archive and packing tests share: a scratch folder per test, small
// file helpers and running the independent zip tools (Info-ZIP's unzip,
// zipinfo and zip) over what our code writes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "package/io.hpp"
#include "package/zip/zip.hpp"

namespace package_test {

namespace fs = std::filesystem;
namespace zip = ridez_desktop::package::zip;

class Scratch : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("package-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

inline std::vector<std::uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void spill(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void spill(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    spill(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Single quotes around a path for the shell.
inline std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Ran {
    int status = -1;
    std::string output;  // standard output and error together
};

inline Ran run(const std::string& command) {
    Ran r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int raw = ::pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// Info-ZIP's test of every entry (headers, sizes, CRC-32), quietly.
inline Ran unzip_test(const fs::path& zip) {
    return run("unzip -tq " + quoted(zip));
}

// zipinfo's short listing: one line per entry after the header line.
inline std::vector<std::string> zipinfo_lines(const fs::path& zip) {
    const Ran r = run("zipinfo " + quoted(zip));
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < r.output.size()) {
        std::size_t end = r.output.find('\n', start);
        if (end == std::string::npos) end = r.output.size();
        lines.push_back(r.output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline ridez_desktop::package::File open_file(const fs::path& p) {
    auto f = ridez_desktop::package::File::open(p);
    EXPECT_TRUE(f.has_value()) << p;
    return f ? std::move(*f) : ridez_desktop::package::File();
}

// Archives for the reader and unpacking tests.
inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline zip::Entry entry(std::string name, std::uint32_t attributes = 0x81A40000) {
    zip::Entry e;
    e.name = std::move(name);
    e.version_made_by = 0x0314;
    e.version_needed = 20;
    e.flags = zip::name_flags(e.name);
    e.external_attributes = attributes;
    const auto t = zip::dos_time(1709214331000);  // 2024-02-29 13:45:31 UTC
    e.time = t.time;
    e.date = t.date;
    return e;
}

// An archive written by our writer; `fill` adds the entries.
inline void write_archive(const fs::path& path, const std::function<void(zip::ZipWriter&)>& fill,
                          std::string_view comment = "") {
    auto file = ridez_desktop::package::File::create_new(path, 0644);
    ASSERT_TRUE(file.has_value());
    zip::ZipWriter w(std::move(*file));
    fill(w);
    ASSERT_TRUE(w.finish(bytes_of(comment)).has_value());
    ASSERT_TRUE(w.close().has_value());
}

// A stored entry whose bytes are given in memory.
inline void add_bytes(zip::ZipWriter& w, zip::Entry e, std::string_view content) {
    e.compressed_size = e.uncompressed_size = content.size();
    e.crc32 = zip::crc32(bytes_of(content));
    auto at = w.local(e);
    ASSERT_TRUE(at.has_value());
    ASSERT_TRUE(w.write(bytes_of(content)).has_value());
    ASSERT_TRUE(w.central(e, *at).has_value());
}

// Holds the limit of open files a few above what is open now, so that work
// keeping one descriptor per folder level fails once a tree is deep.
class FewDescriptors {
  public:
    FewDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlim_t open = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open;
        rlimit few = old_;
        few.rlim_cur = open + 32;
        ::setrlimit(RLIMIT_NOFILE, &few);
    }
    ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &old_); }
    FewDescriptors(const FewDescriptors&) = delete;
    FewDescriptors& operator=(const FewDescriptors&) = delete;

  private:
    rlimit old_{};
};

// A chain of `depth` folders named 100 "d"s each below `top` (which must
// exist) with a file "f" at the bottom, made one level at a time: 41 levels
// are more than any path can name.
inline void nest(const fs::path& top, int depth) {
    const std::string name(100, 'd');
    int here = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(here, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(here, name.c_str(), 0755), 0);
        const int next = ::openat(here, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(here);
        ASSERT_GE(next, 0);
        here = next;
    }
    const int file = ::openat(here, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(file, 0);
    ::close(file);
    ::close(here);
}

}  // namespace package_test
