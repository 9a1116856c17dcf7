#include "quellbrook/NativeMessaging.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>

#include "platform/Json.h"

namespace quellbrook {
namespace {

// Reads from `input` in pieces of at most `step` bytes.
ReadFunction reader(const std::string& input, std::size_t step = 3) {
    auto at = std::make_shared<std::size_t>(0);
    return [input, at, step](char* buffer, std::size_t size) -> long {
        std::size_t n = std::min({size, step, input.size() - *at});
        std::memcpy(buffer, input.data() + *at, n);
        *at += n;
        return static_cast<long>(n);
    };
}

std::string header(std::uint32_t length) {
    std::string h(4, '\0');
    std::memcpy(h.data(), &length, 4);
    return h;
}

TEST(NativeMessaging, FramesAreReadWholeAndEndsAreTold) {
    const std::string two = frame(R"({"a":1})") + frame("") + frame("{}");
    auto read = reader(two);
    std::string body;
    EXPECT_EQ(readFrame(read, body), FrameStatus::Message);
    EXPECT_EQ(body, R"({"a":1})");
    EXPECT_EQ(readFrame(read, body), FrameStatus::Message);
    EXPECT_EQ(body, "");
    EXPECT_EQ(readFrame(read, body), FrameStatus::Message);
    EXPECT_EQ(body, "{}");
    EXPECT_EQ(readFrame(read, body), FrameStatus::End);

    struct Case {
        std::string input;
        FrameStatus status;
    };
    const Case cases[] = {
        {"", FrameStatus::End},
        {"\x05\x00", FrameStatus::Truncated},
        {header(10) + "short", FrameStatus::Truncated},
        // Above the cap, the message is read through: the input ends inside it.
        {header(0xFFFFFFFFu), FrameStatus::Truncated},
        {header(kMaxIncomingMessage + 1) + "{}", FrameStatus::Truncated},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readFrame(reader(c.input), body), c.status) << c.input.size();
    }
    // A failing input is told apart from its end.
    EXPECT_EQ(readFrame([](char*, std::size_t) -> long { return -1; }, body), FrameStatus::Error);
    EXPECT_EQ(readFrame(reader(header(100) + std::string(100, 'x')), body, 100), FrameStatus::Message);
}

// A message above the cap is read through in pieces and dropped, its name told; the next message
// follows. The name may stand anywhere in it, across the pieces of the input.
TEST(NativeMessaging, MessagesAboveTheCapAreSkippedWithTheirNames) {
    auto padded = [](std::string text, std::size_t size) {
        text.resize(size, ' ');
        return text;
    };
    const std::string tail = R"(","name":"HSCsvConv"})";
    const std::string nameLast = R"({"userInfo":")" + std::string((1 << 20) - 13 - tail.size(), 'x') + tail;
    const struct {
        std::string message;
        std::size_t step;
        std::string name;
    } cases[] = {
        {padded(R"({"name":"TenpuFileCheck","userInfo":{})", 101), 3, "TenpuFileCheck"},
        {padded(R"({"name":"Tenpu\u0046ile\"Check","userInfo":{})", 101), 1, "TenpuFile\"Check"},
        {padded("{\"name\":\"A\xE3\x81\",\"userInfo\":{}}", 101), 2, "A\xEF\xBF\xBD\xEF\xBF\xBD"},
        {nameLast, 100000, "HSCsvConv"},
        {padded(R"([{"name":"X"}])", 101), 3, ""},
        {padded(R"({"name":5,"userInfo":{}})", 101), 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 40));
        auto read = reader(header(static_cast<std::uint32_t>(c.message.size())) + c.message + frame("{}"), c.step);
        std::string body;
        std::string name = "unset";
        EXPECT_EQ(readFrame(read, body, 100, &name), FrameStatus::TooLong);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(body, "");
        EXPECT_EQ(readFrame(read, body, 100), FrameStatus::Message);
        EXPECT_EQ(body, "{}");
    }
}

TEST(NativeMessaging, OnlyPageMessagesDecode) {
    auto m = decodePageMessage(R"({"name":"StartProcess","userInfo":{"uid":"u","iniFile":"v.ini"},"page":"http://p/"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "StartProcess");
    EXPECT_EQ(m->page, "http://p/");
    EXPECT_EQ(m->userInfo.at("iniFile").string(), "v.ini");
    EXPECT_TRUE(decodePageMessage(R"({"name":"X","userInfo":{}})"));

    // Refused, with the name a reply to it goes under.
    const std::pair<std::string, std::string> refused[] = {
        {"", ""},
        {"null", ""},
        {"[]", ""},
        {R"({"name":"X"})", "X"},
        {R"({"name":1,"userInfo":{}})", ""},
        {R"({"name":"X","userInfo":[]})", "X"},
        {R"({"name":"X","userInfo":{},"page":5})", "X"},
        {"{\"name\":\"\xff\",\"userInfo\":{}}", "\xEF\xBF\xBD"},
        {"{\"name\":\"A\xE3\x81\",\"userInfo\":{\"uid\":\"\xC0\x80\"}}", "A\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"{\"name\":\"\xED\xA0\x80X\",\"userInfo\":{}}", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDX"},
        {"{\"name\":\"X\",\"userInfo\":{\"uid\":\"\xF4\x90\x80\x80\"}}", "X"},
        // The name as far as the text can be read, wherever it stands.
        {R"({"name":"X","userInfo":{"a":)", "X"},
        {R"({"name":"X)", ""},
        {R"({"page":"}]{[\"name\"","userInfo":[{"name":"inner"},{"a":[{"name":"deep"}]}],"name":"X"})", "X"},
        {R"({"n\u0061me":"A\u0042\"","userInfo":5})", "AB\""},
        {"{\"name\":\"A\nB\",\"userInfo\":5}", ""},
        {R"({"userInfo":5,"name":")" + std::string(MessageNameScanner::kMaxScannedName + 1, 'x') + R"("})", ""},
    };
    for (const auto& [text, name] : refused) {
        std::string refusedName;
        EXPECT_FALSE(decodePageMessage(text, &refusedName)) << text;
        EXPECT_EQ(refusedName, name) << text;
        std::string owned = text;
        refusedName.clear();
        EXPECT_FALSE(decodeOwnedPageMessage(std::move(owned), &refusedName)) << text;
        EXPECT_EQ(refusedName, name) << text;
    }
    std::string deep = R"({"name":"X","userInfo":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    EXPECT_FALSE(decodePageMessage(deep));

    // Values and keys are counted before anything is built: 7 openings and separators, then n
    // numbers; texts do not count.
    auto numbers = [](std::size_t n, const std::string& text) {
        std::string body = R"({"name":"X","userInfo":{"t":")" + text + R"(","a":[0)";
        for (std::size_t i = 1; i < n; ++i) body += ",0";
        return body + "]}}";
    };
    const std::string separators(1000, ',');
    EXPECT_TRUE(decodePageMessage(numbers(kMaxMessageValues - 8, separators)));
    // Refused before it is decoded, under its name.
    std::string refusedName;
    EXPECT_FALSE(decodePageMessage(numbers(kMaxMessageValues - 7, ""), &refusedName));
    EXPECT_EQ(refusedName, "X");
    refusedName.clear();
    EXPECT_FALSE(decodeOwnedPageMessage(numbers(kMaxMessageValues - 7, ""), &refusedName));
    EXPECT_EQ(refusedName, "X");
}

std::size_t heapInUse() {
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

// What a message is counted as holding follows what its decoding keeps on the heap, whatever its
// shape: one long text, many small values, many keys.
TEST(NativeMessaging, AMessageIsCountedAsTheMemoryItHolds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
#endif
    std::string numbers, keys, escapes;
    for (int i = 0; i < 100000; ++i) numbers += (i ? ",0" : "0");
    for (int i = 0; i < (1 << 19); ++i) escapes += "\\n";
    for (int i = 0; i < 50000; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
    const struct {
        const char* name;
        std::string userInfo;
    } cases[] = {
        {"long text", "{\"a\":\"" + std::string(8 << 20, 'x') + "\"}"},
        {"escaped text", "{\"a\":\"" + escapes + "\"}"},
        {"small numbers", "{\"a\":[" + numbers + "]}"},
        {"many keys", "{" + keys + "}"},
        {"nested", "{\"a\":[{\"b\":[" + numbers + "]},{" + keys + "}]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = heapInUse();
        std::optional<PageMessage> m;
        {
            std::string body = R"({"name":"HSCsvCheck","page":"http://p/","userInfo":)" + c.userInfo + "}";
            m = decodeOwnedPageMessage(std::move(body));
        }
        ASSERT_TRUE(m);
        const double held = static_cast<double>(heapInUse() - before);
        const double counted = static_cast<double>(messageBytes(*m));
        EXPECT_GE(counted, 0.8 * held);
        EXPECT_LE(counted, 1.25 * held);
    }
}

std::string decodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Parses the frames of one reply as the extension does; the joined body.
std::string join(const std::vector<std::string>& frames, std::size_t limit) {
    std::string joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::uint32_t length;
        std::memcpy(&length, frames[i].data(), 4);
        EXPECT_EQ(length, frames[i].size() - 4);
        EXPECT_LE(length, limit);
        auto j = nlohmann::json::parse(frames[i].substr(4));
        if (!j.contains("chunk")) return frames[i].substr(4);
        EXPECT_EQ(j["chunk"]["index"], i);
        EXPECT_EQ(j["chunk"]["count"], frames.size());
        EXPECT_EQ(j["chunk"]["id"], 7);
        joined += decodeBase64(j["chunk"]["data"].get<std::string>());
    }
    return joined;
}

TEST(NativeMessaging, LargeRepliesGoInChunksThatJoinBackWhole) {
    EXPECT_EQ(base64Encode(""), "");
    EXPECT_EQ(base64Encode("f"), "Zg==");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    EXPECT_EQ(base64Encode("foo"), "Zm9v");

    for (std::size_t size : {0, 500, 999, 5000, 100000}) {
        std::string text;
        while (text.size() < size) text += "版\x01\"\\v";
        platform::Value::Dictionary userInfo{{"result", platform::Value("S_OK")}, {"xtxData", platform::Value(text)}};
        auto frames = replyFrames("RecvHSCsvConv", userInfo, 7, 1000);
        ASSERT_TRUE(frames);
        auto back = platform::json::parse(join(*frames, 1000));
        ASSERT_TRUE(back) << size;
        EXPECT_EQ((*back)["name"].string(), "RecvHSCsvConv");
        EXPECT_EQ((*back)["userInfo"].dictionary(), userInfo) << size;
        if (size == 0) {
            EXPECT_EQ(frames->size(), 1u);
        } else if (size >= 999) {
            EXPECT_GT(frames->size(), 1u) << size;
        }
    }
    // Bytes have no JSON form.
    EXPECT_FALSE(replyFrames("R", {{"b", platform::Value(platform::Bytes{1})}}, 1));
}

}  // namespace
}  // namespace quellbrook
