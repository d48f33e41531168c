// The test server's stored objects read by range through the client's own
// file requests, the switches that make its range answers lie, and its meter
// of part PUTs and object GETs in flight.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "download/fetch.hpp"
#include "download/original.hpp"
#include "integration/fixture.hpp"
#include "upload/engine.hpp"

namespace integration::ranges_test_unit {
namespace {

using core::Id;

constexpr std::uint64_t part = 8'388'608;

// One request written by hand on its own connection and left unfinished: the
// server serves it until the connection closes.
class Held {
  public:
    // A small receive buffer keeps a large answer from fitting into the
    // socket, so the server's writing of it stalls until the connection goes.
    Held(int port, const std::string& head, std::size_t body_bytes = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        const std::string out = head + std::string(body_bytes, 'x');
        connected_ =
            connected_ && write(fd_, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    }
    ~Held() { close(fd_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool connected() const { return connected_; }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

class Ranges : public InDrive {
  protected:
    // Uploads `bytes` as a new file; gives its node and version.
    std::pair<Id, Id> put(const std::string& name, const core::Bytes& bytes) {
        upload::Options options;
        auto node = upload::upload_new(session, file(name, bytes), root, nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        if (!node) return {};
        return {*node, session->local(*node).value().current_version.value()};
    }

    // The presigned URL of the version's sealed original, as a download gets it.
    std::string url_of(const Id& node, const Id& version) {
        auto original = download::original_version(*session, node, version);
        EXPECT_TRUE(original) << (original ? "" : upload::explain(original.error()));
        return original ? original->url : std::string();
    }

    // The sealed object as the server stored it.
    core::Bytes stored(const Id& version) {
        const json record = post("/test/stored", json{{"version", core::prim::base64url(version)}});
        core::Bytes sealed;
        for (const auto& f : record.at("files").at("original")) {
            std::ifstream in(f.get<std::string>(), std::ios::binary);
            sealed.insert(sealed.end(), std::istreambuf_iterator<char>(in), {});
        }
        return sealed;
    }

    // A GET of `url` with this Range header (none when empty), through the
    // client's transport.
    net::HttpResponse get(const std::string& url, const std::string& range = {}) {
        net::HttpRequest req("GET", url, net::kFileTransfer);
        if (!range.empty()) req.header("Range", range);
        auto res = transport->send(std::move(req));
        EXPECT_TRUE(res);
        return res ? std::move(*res) : net::HttpResponse{};
    }

    // Waits until the meter reads at least `uploads` and `downloads`.
    Meter meter_reaches(std::uint32_t uploads, std::uint32_t downloads) {
        Meter m = meter();
        for (int i = 0; i < 1000 && (m.uploads < uploads || m.downloads < downloads); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            m = meter();
        }
        return m;
    }

    // Resets the meter until it reads what is left in flight: a closed
    // connection reaches the server a moment after it is closed here.
    Meter settled_at(std::uint32_t uploads, std::uint32_t downloads) {
        Meter m;
        for (int i = 0; i < 1000; ++i) {
            reset_meter();
            m = meter();
            if (m.uploads == uploads && m.downloads == downloads) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m;
    }

    static std::string content_range(const net::HttpResponse& res) {
        return std::string(res.header("content-range").value_or(""));
    }
};

TEST_F(Ranges, TheClientsRangeOfTheFirstByteNamesTheSealedTotal) {
    const struct {
        std::uint64_t size;
        const char* content_range;
    } cases[] = {{10 * 1024 * 1024, "bytes 0-0/10485808"}, {0, "bytes 0-0/16"}};
    std::uint64_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto [node, version] = put("f" + std::to_string(seed), content(c.size, seed));
        ++seed;
        auto res = session->api().file_request("GET", url_of(node, version), {},
                                               std::pair<std::uint64_t, std::uint64_t>{0, 1});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 206);
        EXPECT_EQ(content_range(*res), c.content_range);
        auto body = std::move(*res).bytes(1);
        ASSERT_TRUE(body);
        EXPECT_EQ(*body, core::Bytes(1, stored(version).at(0)));
    }
}

TEST_F(Ranges, SpansOpenEndsAndUnsatisfiableRanges) {
    const auto [node, version] = put("two parts", content(part + 100, 7));
    const core::Bytes sealed = stored(version);
    const std::uint64_t total = sealed.size();
    const std::string url = url_of(node, version);
    const std::string t = std::to_string(total);
    const std::uint64_t seam = part + 32;  // where the second part's file begins
    const struct {
        std::string range;
        int status;
        std::string content_range;
        std::uint64_t from, length;  // of the stored object, for a 200 or 206
    } cases[] = {
        {"", 200, "", 0, total},
        {"bytes=" + std::to_string(seam - 3) + "-" + std::to_string(seam + 4), 206,
         "bytes " + std::to_string(seam - 3) + "-" + std::to_string(seam + 4) + "/" + t, seam - 3,
         8},
        {"bytes=" + std::to_string(total - 5) + "-", 206,
         "bytes " + std::to_string(total - 5) + "-" + std::to_string(total - 1) + "/" + t,
         total - 5, 5},
        {"bytes=10-" + std::to_string(total + 1000), 206,
         "bytes 10-" + std::to_string(total - 1) + "/" + t, 10, total - 10},
        {"bytes=" + t + "-" + t, 416, "bytes */" + t, 0, 0},
        {"bytes=" + std::to_string(total + 7) + "-", 416, "bytes */" + t, 0, 0},
        // Several spans are not served as ranges: the whole object comes.
        {"bytes=0-0,5-6", 200, "", 0, total},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto res = get(url, c.range);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(content_range(res), c.content_range);
        auto body = std::move(res).bytes(64 << 20);
        ASSERT_TRUE(body);
        const auto from = sealed.begin() + static_cast<std::ptrdiff_t>(c.from);
        EXPECT_EQ(*body, core::Bytes(from, from + static_cast<std::ptrdiff_t>(c.length)));
    }
}

TEST_F(Ranges, EachLieTakesTheNextRangeAnswersAndThenTheTruthReturns) {
    const auto [node, version] = put("lied about", content(1000, 3));
    const core::Bytes sealed = stored(version);
    const std::string url = url_of(node, version);
    const struct {
        const char* name;
        std::string how;
        int count;
        json more;
        int status;
        std::string content_range;
        std::size_t body_bytes;
    } cases[] = {
        {"the whole object with 200", "whole", 2, json::object(), 200, "", 1016},
        {"a total one part larger", "total", 1, json::object(), 206, "bytes 0-0/1032", 1},
        {"a total given", "total", 1, json{{"rangeTotal", 5}}, 206, "bytes 0-0/5", 1},
        {"one byte more than the range", "long", 1, json::object(), 206, "bytes 0-0/1016", 2},
        {"many bytes more", "long", 1, json{{"rangeExtra", 100}}, 206, "bytes 0-0/1016", 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lie_about_ranges(version, c.how, c.count, c.more);
        // A request without a range is no range answer and takes no lie.
        EXPECT_EQ(get(url).status, 200);
        for (int i = 0; i < c.count; ++i) {
            auto lied = get(url, "bytes=0-0");
            EXPECT_EQ(lied.status, c.status);
            EXPECT_EQ(content_range(lied), c.content_range);
            auto body = std::move(lied).bytes(1 << 20);
            ASSERT_TRUE(body);
            ASSERT_EQ(body->size(), c.body_bytes);
            EXPECT_EQ(body->at(0), sealed.at(0));
        }
        auto honest = get(url, "bytes=0-0");
        EXPECT_EQ(honest.status, 206);
        EXPECT_EQ(content_range(honest), "bytes 0-0/1016");
        EXPECT_EQ(std::move(honest).bytes(1 << 20).value().size(), 1u);
    }
}

// Part PUTs count from their head on, while their body is still coming.
TEST_F(Ranges, TheMeterKeepsTheMostPartPutsInFlightUntilReset) {
    reset_meter();
    const std::string head = "PUT /put/" + std::string(43, 'A') +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n";
    {
        std::vector<std::unique_ptr<Held>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<Held>(server.port(), head, 10));
            ASSERT_TRUE(held.back()->connected());
        }
        EXPECT_EQ(meter_reaches(3, 0).uploads, 3u);
        held.pop_back();
        // The most stays until a reset, which starts over from those in flight.
        EXPECT_EQ(meter().uploads, 3u);
        EXPECT_EQ(settled_at(2, 0).uploads, 2u);
    }
    EXPECT_EQ(meter().uploads, 2u);
    const Meter none = settled_at(0, 0);
    EXPECT_EQ(none.uploads, 0u);
    EXPECT_EQ(none.downloads, 0u);
}

// An object GET counts until its last byte is out or its connection goes.
TEST_F(Ranges, TheMeterKeepsTheMostObjectGetsInFlight) {
    const auto [node, version] = put("large", content(2 * part, 5));
    const std::string url = url_of(node, version);
    const std::string path = url.substr(url.find("/get/"));
    reset_meter();
    {
        const std::string head = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        Held first(server.port(), head), second(server.port(), head);
        ASSERT_TRUE(first.connected() && second.connected());
        EXPECT_EQ(meter_reaches(0, 2).downloads, 2u);
    }
    EXPECT_EQ(meter().downloads, 2u);
    EXPECT_EQ(settled_at(0, 0).downloads, 0u);
    // A range answer is a download too.
    EXPECT_EQ(get(url, "bytes=0-0").status, 206);
    EXPECT_EQ(meter().downloads, 1u);
    EXPECT_EQ(meter().uploads, 0u);
}

// The client's own uploads at once, then its downloads one after another.
TEST_F(Ranges, TheMeterReadsTheClientsTransfers) {
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(file("at once " + std::to_string(i), content(3 * part, 40 + i)));
    reset_meter();
    std::vector<std::optional<upload::TransferResult<Id>>> outcomes(paths.size());
    {
        std::vector<std::jthread> uploaders;
        for (std::size_t i = 0; i < paths.size(); ++i)
            uploaders.emplace_back([&, i] {
                upload::Options options;
                outcomes[i] = upload::upload_new(session, paths[i], root, nullptr, options);
            });
    }
    for (const auto& o : outcomes) ASSERT_TRUE(o && *o) << (o ? upload::explain(o->error()) : "");
    const Meter sent = meter();
    EXPECT_GE(sent.uploads, 1u);
    EXPECT_LE(sent.uploads, api::RidezApi::kTransferPermits);
    EXPECT_EQ(sent.downloads, 0u);

    reset_meter();
    TempDir into;
    for (const auto& o : outcomes) {
        const Id node = **o;
        const Id version = session->local(node).value().current_version.value();
        auto got = download::fetch(*session, nullptr, node, version, into.path, nullptr, {});
        ASSERT_TRUE(got) << upload::explain(got.error());
    }
    EXPECT_EQ(meter().downloads, 1u);
    EXPECT_EQ(meter().uploads, 0u);
}

}  // namespace
}  // namespace integration::ranges_test_unit
