/*
 * Checks the reading of an event stream without a connection: bytes cut into lines, lines put
 * together into events, and the length of the wait before another attempt. Parser cases pass
 * through feed_all line by line, while whole bodies pass through read_split, where a LineReader
 * hands finished lines to an SseParser and both keep their state from piece to piece. The waits
 * depend on random bytes, so their tests put in a fixed or failing source through ScopedSource
 * where an exact result is wanted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "events/events.hpp"
#include "random.hpp"

namespace parser_test_unit {

using namespace ridez_desktop::events;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::Id;

namespace {

// What a run of lines gives, in order, leaving out the lines that give nothing.
std::vector<Fed> feed_all(const std::vector<std::string>& lines) {
    // One parser takes the whole run, because the event name and data are held from line to line
    // until an empty line.
    SseParser parser;
    std::vector<Fed> out;
    for (const auto& line : lines) {
        Fed fed = parser.feed(line);
        if (!std::holds_alternative<std::monostate>(fed)) out.push_back(std::move(fed));
    }
    return out;
}

Fed event(RidezEvent::Value v) {
    return Fed(std::in_place_type<RidezEvent>, std::move(v));
}

// The size counts the bytes before base64, which is the size the parser's check is about.
std::string notice_line(std::size_t bytes) {
    return "data: {\"b\":\"" + ridez_desktop::b64::encode(Bytes(bytes, 0x5a)) + "\"}";
}

// Bytes read as a stream whose pieces end at the given offsets.
std::vector<RidezEvent> read_split(std::string_view body, const std::vector<std::size_t>& cuts) {
    LineReader reader;
    SseParser parser;
    std::vector<RidezEvent> out;
    std::size_t from = 0;
    // Feeds the bytes from the last cut up to the new one. Cuts must not go down: to - from is
    // unsigned and would wrap. Two equal cuts give an empty piece.
    auto take = [&](std::size_t to) {
        std::vector<std::string> lines;
        auto piece = kovra_ridez_core::view(body.substr(from, to - from));
        EXPECT_TRUE(reader.push(piece, lines));
        for (const auto& line : lines) {
            Fed fed = parser.feed(line);
            // Retry values are left out here, so a retry line in the body adds nothing to the
            // result.
            if (auto* ev = std::get_if<RidezEvent>(&fed)) out.push_back(*ev);
        }
        from = to;
    };
    for (auto cut : cuts) take(cut);
    take(body.size());
    return out;
}

class FixedSource final : public kovra_ridez_core::random::Source {
  public:
    explicit FixedSource(std::uint64_t r) : r_(r) {}
    // Writes r_ with its last byte at the end of the buffer, so a read as a big-endian number
    // gives r_ back: 1250 ends in 04 E2. The shift holds for buffers of up to eight bytes.
    bool fill(std::span<std::uint8_t> out) override {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::uint8_t>(r_ >> (8 * (out.size() - 1 - i)));
        return true;
    }

  private:
    std::uint64_t r_;
};

class FailingSource final : public kovra_ridez_core::random::Source {
  public:
    bool fill(std::span<std::uint8_t>) override { return false; }
};

}  // namespace

TEST(SseParser, LinesGiveEvents) {
    Id share{};
    share.fill(7);
    const std::string share_text = ridez_desktop::b64::encode(share);
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<Fed> want;
    };
    // In the 64 KiB case the first record has 10 bytes, the joining line feed one and the blanks
    // max_data - 11, exactly the limit, so it is read; the second has one blank more and is
    // dropped. In the last case "retry:  5" fails because only one blank after the colon is taken
    // off.
    const std::vector<Case> cases = {
        {"change", {"event: change", "data: {\"last\":7}", ""}, {event(RidezEvent::Change{7})}},
        {"carriage returns",
         {"event: change\r", "data: {\"last\":7}\r", "\r"},
         {event(RidezEvent::Change{7})}},
        {"no blank after the colon",
         {"event:change", "data:{\"last\":8}", ""},
         {event(RidezEvent::Change{8})}},
        {"data without an event name", {"data: {\"last\":7}", ""}, {}},
        {"empty line without data", {"event: change", ""}, {}},
        {"data joined by a line feed",
         {"event: devices", "data: {\"seq\":", "data: 3}", ""},
         {event(RidezEvent::Devices{3})}},
        {"a field without a colon has an empty value",
         {"event: shares", "data", "data: {\"seq\":4}", ""},
         {event(RidezEvent::Shares{4})}},
        {"comments keep the stream alive without disturbing the event",
         {": keep-alive", "event: family", ":", "data: {\"seq\":5}", ": ping", ""},
         {event(RidezEvent::Family{5})}},
        {"the name is dropped after each dispatch",
         {"event: favorites", "data: {\"seq\":1}", "", "data: {\"seq\":2}", ""},
         {event(RidezEvent::Favorites{1})}},
        {"other fields are ignored",
         {"id: 12", "event: change", "foo: bar", "data: {\"last\":9,\"extra\":[1]}", ""},
         {event(RidezEvent::Change{9})}},
        {"unknown event", {"event: party", "data: {\"seq\":1}", ""}, {}},
        {"wrong record", {"event: change", "data: {\"seq\":1}", ""}, {}},
        {"negative number", {"event: change", "data: {\"last\":-1}", ""}, {}},
        {"duplicate key", {"event: change", "data: {\"last\":1,\"last\":2}", ""}, {}},
        {"trailing text", {"event: change", "data: {\"last\":1} x", ""}, {}},
        {"a bad event does not end the next one",
         {"event: change", "data: {", "", "event: change", "data: {\"last\":3}", ""},
         {event(RidezEvent::Change{3})}},
        {"share",
         {"event: share", "data: {\"share\":\"" + share_text + "\",\"last\":11}", ""},
         {event(RidezEvent::Share{share, 11})}},
        {"share id of 15 bytes",
         {"event: share",
          "data: {\"share\":\"" + ridez_desktop::b64::encode(Bytes(15, 7)) + "\",\"last\":1}", ""},
         {}},
        {"all-zero share id",
         {"event: share", "data: {\"share\":\"AAAAAAAAAAAAAAAAAAAAAA\",\"last\":1}", ""},
         {}},
        {"an event over 64 KiB of data is dropped",
         {"event: change", "data: {\"last\":1}",
          "data: " + std::string(SseParser::max_data - 11, ' '), "", "event: change",
          "data: {\"last\":2}", "data: " + std::string(SseParser::max_data - 10, ' '), ""},
         {event(RidezEvent::Change{1})}},
        {"retry", {"retry: 500"}, {Retry{500}}},
        {"largest retry", {"retry: 18446744073709551615"}, {Retry{UINT64_MAX}}},
        {"retry past 64 bits", {"retry: 18446744073709551616"}, {}},
        {"retry with a unit or empty", {"retry: 5s", "retry:", "retry: +5", "retry:  5"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(feed_all(c.lines), c.want) << c.name;
}

TEST(SseParser, NoticesMustHaveAPaddedSize) {
    // The sizes taken below are 1401 plus a multiple of 256. These are mostly one byte off such a
    // size: 1400 and 1402, 1656 beside 1657, 2170 beside 2169.
    for (std::size_t size : {1400, 1402, 1656, 2170, 0}) {
        EXPECT_TRUE(feed_all({"event: notice", notice_line(size), ""}).empty()) << size;
    }
    for (std::size_t size : {1401, 1657, 1913, 2169}) {
        auto got = feed_all({"event: notice", notice_line(size), ""});
        ASSERT_EQ(got.size(), 1u) << size;
        EXPECT_EQ(got[0], event(RidezEvent::Notice{Bytes(size, 0x5a), std::nullopt}));
    }
}

// The share the post named comes along when the server tells it; a share
// that is not one spoils the event.
TEST(SseParser, ANoticeMayCarryThePostsShare) {
    kovra_ridez_core::Id share{};
    share.fill(0x51);
    const std::string b = ridez_desktop::b64::encode(Bytes(1401, 0x5a));
    // The value goes into the JSON as it stands, so a caller brings the quotes for a string and
    // can also pass null or a number.
    const auto with = [&](const std::string& s) {
        return feed_all({"event: notice", "data: {\"b\":\"" + b + "\",\"s\":" + s + "}", ""});
    };
    auto got = with("\"" + ridez_desktop::b64::encode(share) + "\"");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], event(RidezEvent::Notice{Bytes(1401, 0x5a), share}));
    // An explicit null counts the same as a notice without the field.
    got = with("null");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], event(RidezEvent::Notice{Bytes(1401, 0x5a), std::nullopt}));
    // One too short for an id, one that is not a string, and the all-zero id.
    const std::vector<std::string> bad_shares = {
        "\"AAAA\"", "5", "\"" + ridez_desktop::b64::encode(kovra_ridez_core::Id{}) + "\""};
    for (const auto& bad : bad_shares)
        EXPECT_TRUE(with(bad).empty()) << bad;
}

TEST(LineReader, SameEventsWhereverTheBodyIsCut) {
    // The body mixes both line endings and has characters of two and three bytes, so some cuts
    // fall between \r and \n or inside a character.
    const std::string body =
        ": hello \xc3\xa9\xe2\x82\xac\r\n"
        "retry: 2500\n"
        "event: change\r\n"
        "data: {\"last\":1}\r\n"
        "\r\n"
        "event: devices\n"
        "data: {\"seq\":\n"
        "data: 2}\n"
        "\n"
        ":\n"
        "event: change\n"
        "data: {\"last\":3}\n"
        "\n"
        "event: change\n"
        "data: {\"last\":4}";  // unfinished: dropped at the end of the body
    const std::vector<RidezEvent> want = {RidezEvent{RidezEvent::Change{1}},
                                          RidezEvent{RidezEvent::Devices{2}},
                                          RidezEvent{RidezEvent::Change{3}}};
    ASSERT_EQ(read_split(body, {}), want);
    // The first and last values of i give an empty piece at one end of the body.
    for (std::size_t i = 0; i <= body.size(); ++i) ASSERT_EQ(read_split(body, {i}), want) << i;
    // Three cuts make a piece of one byte and then one of six; the bound keeps the last cut inside
    // the body.
    for (std::size_t i = 0; i + 7 <= body.size(); ++i)
        ASSERT_EQ(read_split(body, {i, i + 1, i + 7}), want) << i;
    // One byte at a time: the last byte comes from the closing take in read_split.
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < body.size(); ++i) every.push_back(i);
    EXPECT_EQ(read_split(body, every), want);
}

TEST(LineReader, LongestLineAndIllFormedUtf8) {
    std::vector<std::string> lines;
    {
        LineReader reader;
        // The limit does not count the line feed, so a line of exactly max_line bytes passes.
        std::string line(LineReader::max_line, 'x');
        ASSERT_TRUE(reader.push(kovra_ridez_core::view(line + "\n"), lines));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].size(), LineReader::max_line);
    }
    {
        LineReader reader;
        std::string line(LineReader::max_line, 'x');
        ASSERT_TRUE(reader.push(kovra_ridez_core::view(line), lines));
        // The push fails on the byte over the limit without waiting for a line feed, so an endless
        // line cannot go on growing.
        EXPECT_FALSE(reader.push(kovra_ridez_core::view("y"), lines));
    }
    {
        LineReader reader;
        // The line from the first block is still in the vector and would upset the count.
        lines.clear();
        // The literal is split because a b right after \xff would be read as part of the hex
        // escape.
        ASSERT_TRUE(reader.push(kovra_ridez_core::view("a\xff"
                                                       "b\xc3\n"),
                                lines));
        ASSERT_EQ(lines.size(), 1u);
        // Each bad byte becomes U+FFFD. The \xc3 opens a two-byte character, yet the line feed
        // after it still ends the line.
        EXPECT_EQ(lines[0],
                  "a\xef\xbf\xbd"
                  "b\xef\xbf\xbd");
    }
}

// The full wait d is the base doubled once per failure and held at 300,000 ms: 5000 with 5
// failures gives 160,000, with 6 it would be 320,000 and is capped. Doubling stops at 12, so a
// base of 1 stays at 4096 for 13 failures, and the largest base does not wrap.
TEST(Backoff, DoublesFromTheBaseUpToFiveMinutes) {
    struct Case {
        std::uint64_t base, failures, d;
    };
    const Case cases[] = {
        {5000, 0, 5000},    {5000, 1, 10'000},  {5000, 2, 20'000},        {5000, 3, 40'000},
        {5000, 5, 160'000}, {5000, 6, 300'000}, {5000, 1000, 300'000},    {1000, 12, 300'000},
        {1, 12, 4096},      {1, 13, 4096},      {UINT64_MAX, 1, 300'000},
    };
    for (const auto& c : cases) {
        {
            // A draw of 0 takes nothing off, which leaves the full wait.
            FixedSource none(0);
            kovra_ridez_core::random::ScopedSource guard(none);
            EXPECT_EQ(backoff(c.base, c.failures), c.d) << c.base << " " << c.failures;
        }
        {
            // r = d/4 takes off the most.
            FixedSource most(c.d / 4);
            kovra_ridez_core::random::ScopedSource guard(most);
            // For d = 10,000 the draw is 2500 and the wait 7500.
            EXPECT_EQ(backoff(c.base, c.failures), c.d - c.d / 4);
        }
        for (int i = 0; i < 20; ++i) {
            auto got = backoff(c.base, c.failures);
            EXPECT_GE(got, c.d - c.d / 4);
            EXPECT_LE(got, c.d);
        }
    }
}

TEST(Backoff, JitterAndAFailingRandomSource) {
    for (int i = 0; i < 50; ++i) {
        auto got = jittered(5000);
        // A quarter of 5000 is 1250, so 3750 is the shortest wait.
        EXPECT_GE(got, 3750u);
        EXPECT_LE(got, 5000u);
    }
    EXPECT_EQ(jittered(0), 0u);
    FailingSource failing;
    kovra_ridez_core::random::ScopedSource guard(failing);
    // Without random bytes the full wait is used, so a failing source never shortens it or stops
    // the retry.
    EXPECT_EQ(jittered(5000), 5000u);
    EXPECT_EQ(backoff(5000, 2), 20'000u);
}

}  // namespace parser_test_unit
