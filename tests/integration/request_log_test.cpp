// The test server's request log and its faults, read through the client's
// own connection.
#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration::request_log_test_unit {

namespace {

// Sends requests through the client and compares them with what the test server says it saw. Each
// test calls start_log first, then makes its own requests, then reads the log once and checks the
// entries in order. Reading empties the log, so a second read in between would take entries away
// from the later checks. Setting a fault is itself a logged request, while reading the log is not.
class RequestLog : public Integration {
  protected:
    // Starts the log after the client holds what its signed requests need,
    // so only the test's own requests follow.
    void start_log() {
        ASSERT_TRUE(client->send("GET", "/v1/session", {}, 1));
        // The answer is dropped: this read is there to empty the log, so the session request above
        // is not counted.
        read_log();
    }

    // An error status such as 404 is still a reply and is returned. Without a reply the test is
    // marked failed and 0 stands in for the status.
    int status_of(std::string_view method, const std::string& path) {
        auto reply = client->exchange(method, path, {}, 1);
        EXPECT_TRUE(reply) << (reply ? "" : api::explain(reply.error()));
        return reply ? reply->status : 0;
    }
};

const std::string upload = "/v1/uploads/AAAAAAAAAAAAAAAAAAAAAA";

}  // namespace

TEST_F(RequestLog, TellsEveryRequestSinceTheLastReadAndStartsAfresh) {
    start_log();
    ASSERT_TRUE(client->send("GET", "/v1/session", {}, 1));
    EXPECT_EQ(status_of("DELETE", upload), 404);

    EXPECT_EQ(read_log(),
              (std::vector<Seen>{{"GET", "/v1/session", 200}, {"DELETE", upload, 404}}));
    EXPECT_EQ(read_log(), std::vector<Seen>{});
}

TEST_F(RequestLog, AFaultHitsItsExactPathWhateverTheMethod) {
    start_log();
    // The count goes down only on a match: DELETE and GET on the exact path use up both, the two
    // other paths in between use none, and the last DELETE gets the server's own 404.
    test_switch("/test/faults",
                json{{"path", upload}, {"status", 409}, {"error", "held"}, {"count", 2}});

    EXPECT_EQ(status_of("DELETE", upload), 409);
    // Neither a longer nor a shorter path is the fault's.
    EXPECT_NE(status_of("POST", upload + "/urls"), 409);
    EXPECT_NE(status_of("GET", "/v1/uploads"), 409);
    EXPECT_EQ(status_of("GET", upload), 409);
    // Used up after its count.
    EXPECT_EQ(status_of("DELETE", upload), 404);

    const auto seen = read_log();
    // One entry for setting the fault and five for the requests.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0], (Seen{"POST", "/test/faults", 204}));
    EXPECT_EQ(seen[1], (Seen{"DELETE", upload, 409}));
    EXPECT_EQ(seen[2].path, upload + "/urls");
    EXPECT_EQ(seen[3].path, "/v1/uploads");
    EXPECT_EQ(seen[4], (Seen{"GET", upload, 409}));
    EXPECT_EQ(seen[5], (Seen{"DELETE", upload, 404}));
}

TEST_F(RequestLog, GivesEachJsonBodyAsSentAndNullForAnyOther) {
    start_log();
    const std::string path = upload + "/urls";
    ASSERT_TRUE(client->exchange_json("POST", path,
                                      json{{"b", 1}, {"a", {{"d", true}, {"c", nullptr}}}}, 1));
    const std::string text = "not json";
    ASSERT_TRUE(client->exchange("POST", path, core::Bytes(text.begin(), text.end()), 1));
    ASSERT_TRUE(client->send("GET", "/v1/session", {}, 1));

    const json log = post("/test/requests", json::object());
    const auto& requests = log.at("requests");
    ASSERT_EQ(requests.size(), 3u);
    // Compared as text: json keeps object keys sorted, so the body written above as b, a is sent
    // as a, b, and the inner d, c as c, d.
    EXPECT_EQ(requests[0]["body"], R"({"a":{"c":null,"d":true},"b":1})");
    EXPECT_TRUE(requests[1]["body"].is_null());
    EXPECT_TRUE(requests[2]["body"].is_null());
}

TEST_F(RequestLog, TheBodyAFaultLeftUnreadIsNotTakenForTheNextRequest) {
    start_log();
    const std::string path = upload + "/urls";
    test_switch("/test/faults",
                json{{"path", path}, {"status", 409}, {"error", "held"}, {"count", 1}});
    // The fault answers without reading these 20000 bytes. Were they left on a connection that is
    // used again, the server would read them as the start of the DELETE.
    auto refused = client->exchange_json("POST", path, json{{"pad", std::string(20000, 'x')}}, 1);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(status_of("DELETE", upload), 404);

    const auto seen = read_log();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], (Seen{"POST", path, 409}));
    EXPECT_EQ(seen[2], (Seen{"DELETE", upload, 404}));
}

}  // namespace integration::request_log_test_unit
