// Against Java's own object streams: the peer reads what we write, writes the same bytes for the
// same map, and writes the replies we read.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "CodecTestUtil.h"
#include "Process.h"
#include "TempDir.h"
#include "TreeMapDeserializer.h"
#include "TreeMapSerializer.h"
#include "TreeMapUtility.h"
#include "platform/Text.h"

using namespace codectest;
using platform::Bytes;
using platform::Value;
using torvane::TreeMapDeserializer;
using torvane::TreeMapSerializer;
using torvane::TreeMapUtility;

namespace {

// Runs the MapPeer class on a JVM with fixed options, then the caller's arguments. input is fed to
// the peer's standard input, and each run is limited to 110 seconds.
testsupport::RunResult peer(std::vector<std::string> args, std::string input = {}) {
    std::vector<std::string> argv{JAVA_PROGRAM, "-Xshare:auto", "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC",
                                  "-cp",        MAP_PEER_JAR,   "MapPeer"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.input = std::move(input);
    options.timeout = std::chrono::seconds(110);
    return testsupport::run(argv, options);
}

// The peer's `command` (print or rewrite) on each body in one run: what it writes for each, or
// "MapPeer: <why>" for a body it cannot read.
std::vector<std::string> peerOnEach(const std::string& command, const std::vector<std::string>& bodies) {
    testsupport::TempDir dir;
    std::vector<std::string> args{command}, out;
    for (const std::string& body : bodies) {
        // args.size() is taken before the push, and the command already sits at index 0. The first
        // body is therefore "1.bin" at args[1], and file i always matches args[i].
        args.push_back(dir.file(std::to_string(args.size()) + ".bin"));
        testsupport::writeFile(args.back(), body);
    }
    const auto r = peer(args);
    // Exit code 2 is also accepted because some bodies may be unreadable. Those bodies get no
    // ".out", and their ".err" text is returned in their place.
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2) << r.err;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool read = std::filesystem::exists(args[i] + ".out");
        out.push_back(testsupport::readFile(args[i] + (read ? ".out" : ".err")));
    }
    return out;
}

std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes asBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The peer's canonical form of a request list: "KEY S|B HEX" per entry, in key order.
std::string canonical(const Value::Array& items) {
    // A std::map gives the peer's key order, and a repeated key keeps its last value. Items must
    // alternate key and value, so an odd count would read past the end.
    std::map<std::string, std::string> lines;
    for (std::size_t i = 0; i < items.size(); i += 2) {
        const Value& v = items[i + 1];
        // Byte values print as "B" plus their hex. Text values print as "S" plus the hex of their
        // UTF-8 bytes, except under CLJCC02, which the peer reports as bytes.
        lines[items[i].string()] = v.isBytes() ? "B " + TreeMapUtility::NSDataToNSString(v.bytes())
                                               : (items[i].string() == "CLJCC02" ? "B " : "S ") +
                                                     TreeMapUtility::NSDataToNSString(asBytes(v.string()));
    }
    std::string out;
    for (const auto& [k, v] : lines) out += k + " " + v + "\n";
    return out;
}

// Byte i is seed + 31·i modulo 256, so pattern(3, 2) gives 02 21 40.
Bytes pattern(std::size_t n, int seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31);
    return b;
}

// Carries multi-byte CJK text, a 4-byte UTF-8 character and an entity, so that encoding
// differences show up in both directions.
const std::string kDocument = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATA id=\"x\"><IT>申告 𠮷 &amp;</IT></DATA>";

struct Request {
    const char* name;
    Value::Array items;
};

// Items alternate key and value. The requests run from full digest and signature requests through
// empty values, control and non-BMP characters, to a text of 0xFFFF bytes, the most a 2-byte
// length holds.
std::vector<Request> requests() {
    std::string base64 = platform::text::base64Encode(kDocument);
    return {
        {"digest request",
         {"CLJCC02", base64, "CLJCC03", "TRANSFORM_C14N_OMIT_COMMENTS", "CLJCC10", "SignedHash", "CLJCC13", "CLJCC14",
          "CLJCC19", "SHA-256"}},
        {"signature request",
         {"CLJCC02", base64, "CLJCC03", "TRANSFORM_C14N_OMIT_COMMENTS", "CLJCC04", pattern(256, 1), "CLJCC06", "DATA",
          "CLJCC07", pattern(1187, 2), "CLJCC10", "SignTag", "CLJCC13", "CLJCC14", "CLJCC17", pattern(32, 3), "CLJCC19",
          "SHA-256", "CLJCC20", "1"}},
        {"document alone", {"CLJCC02", kDocument}},
        {"empty values", {"CLJCC02", "", "CLJCC03", "", "CLJCC04", Bytes{}}},
        {"texts beyond ASCII",
         {"CLJCC02", "x", "CLJCC06", "申告ｱｲｳ①", "CLJCC11", std::string("a\0b", 3) + "𠮷", "CLJCC12", "CLJCC04"}},
        {"texts only", {"CLJCC01", "OK", "CLJCC11", "HJS0445E"}},
        {"longest text", {"CLJCC02", "x", "CLJCC03", std::string(0xFFFF, 'z')}},
    };
}

class TreeMapPeer : public ::testing::Test {
protected:
    // Asks the peer once, with kDocument on standard input, to write all six reply kinds into a
    // temporary folder. Their bytes are cached in replies_ before the folder goes out of scope,
    // and a failed run stops the whole suite.
    static void SetUpTestSuite() {
        const std::vector<std::string> names = {"digest", "signed", "ng", "nostatus", "repeat", "text"};
        testsupport::TempDir dir;
        std::vector<std::string> args = {"replies", dir.path().string()};
        args.insert(args.end(), names.begin(), names.end());
        auto r = peer(args, kDocument);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const std::string& name : names) replies_[name] = asBytes(testsupport::readFile(dir.file(name)));
    }
    // Shared by every test in the suite and filled once by SetUpTestSuite.
    static inline std::map<std::string, Bytes> replies_;
};

}  // namespace

// Every request as we write it.
std::vector<std::string> requestBodies() {
    std::vector<std::string> bodies;
    for (const auto& req : requests()) {
        // A failed serialization is recorded and stands as an empty body, so bodies keep the same
        // indices as requests().
        auto body = TreeMapSerializer().getTreeMap(Value(req.items));
        EXPECT_TRUE(body) << req.name;
        bodies.push_back(body ? asString(*body) : "");
    }
    return bodies;
}

TEST_F(TreeMapPeer, JavaReadsEveryRequestWeWrite) {
    const auto printed = peerOnEach("print", requestBodies());
    // requests() is rebuilt on each call but always in the same order, so index i matches the body
    // printed at i.
    for (std::size_t i = 0; i < requests().size(); ++i) {
        EXPECT_EQ(printed[i], canonical(requests()[i].items)) << requests()[i].name;
    }
}

TEST_F(TreeMapPeer, JavaWritesTheSameBytesForTheSameMap) {
    const auto bodies = requestBodies();
    const auto rewritten = peerOnEach("rewrite", bodies);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // Byte-for-byte equality: our serializer must lay out the stream exactly as Java does,
        // handles included.
        EXPECT_EQ(asBytes(rewritten[i]), asBytes(bodies[i])) << requests()[i].name;
    }
}

TEST_F(TreeMapPeer, JavaRefusesACutRequest) {
    auto body = TreeMapSerializer().getTreeMap(Value(requests()[1].items));
    // Drops only the last byte of the signature request; the peer must refuse the body with exit
    // code 2.
    auto r = peer({"print"}, asString(Bytes(body->begin(), body->end() - 1)));
    EXPECT_EQ(r.exitCode, 2) << r.out;
}

TEST_F(TreeMapPeer, WeReadEveryReplyJavaWrites) {
    // Thirty-two bytes 1 + 7·i (01, 08, 0F, …), as hex; d18 uses 255 − 3·i (FF, FC, F9, …).
    std::string d17 = TreeMapUtility::NSDataToNSString([] {
        Bytes d;
        for (int i = 0; i < 32; ++i) d.push_back(static_cast<std::uint8_t>(1 + i * 7));
        return d;
    }());
    std::string d18 = TreeMapUtility::NSDataToNSString([] {
        Bytes d;
        for (int i = 0; i < 32; ++i) d.push_back(static_cast<std::uint8_t>(255 - i * 3));
        return d;
    }());
    // The reader gives byte values as upper-case hex (see NamedParts), so the expected digests are
    // upper-cased.
    auto upper = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // In "repeat", CLJCC18 expects CLJCC17's bytes again, and "nostatus" has no CLJCC01.
    const std::map<std::string, Value::Dictionary> expected{
        {"digest", {{"CLJCC01", "OK"}, {"CLJCC02", kDocument}, {"CLJCC17", upper(d17)}, {"CLJCC18", upper(d18)}}},
        {"signed", {{"CLJCC01", "OK"}, {"CLJCC09", kDocument}, {"CLJCC21", "ERROR01"}}},
        {"ng", {{"CLJCC01", "NG"}, {"CLJCC11", "HJS0445E"}}},
        {"nostatus", {{"CLJCC02", kDocument}, {"CLJCC17", upper(d17)}, {"CLJCC18", upper(d18)}}},
        {"repeat",
         {{"CLJCC01", "OK"}, {"CLJCC02", kDocument}, {"CLJCC17", upper(d17)}, {"CLJCC18", upper(d17)}, {"CLJCC21", "OK"}}},
        {"text", {{"CLJCC01", "OK"}, {"CLJCC11", std::string("a\0b", 3) + "𠮷申告"}}},
    };
    for (const auto& [name, map] : expected) {
        EXPECT_EQ(TreeMapDeserializer().getTreeMap(replies_.at(name)), map) << name;
    }
    // The digests come back as the bytes Java sent.
    auto digest = TreeMapDeserializer().getTreeMap(replies_.at("digest"));
    // Round trip from upper-case hex to bytes and back to the reference hex. This shows
    // NSStringToNSData accepts the reader's form and gives back the original 32 bytes.
    EXPECT_EQ(TreeMapUtility::NSDataToNSString(TreeMapUtility::NSStringToNSData((*digest)["CLJCC18"].string())), d18);
}

// Bounded: every cut of each real reply, and 3,000 random mutations of them.
TEST_F(TreeMapPeer, CutAndMutatedRepliesAreReadSafely) {
    // Every proper prefix of each real reply must still give a map. Each pair in it must equal the
    // whole reply's value, so no truncated value slips through.
    for (const auto& [name, whole] : replies_) {
        auto full = TreeMapDeserializer().getTreeMap(whole);
        ASSERT_TRUE(full);
        for (std::size_t cut = 1; cut < whole.size(); ++cut) {
            auto part = TreeMapDeserializer().getTreeMap(std::span(whole.data(), cut));
            ASSERT_TRUE(part) << name << " cut at " << cut;
            for (const auto& [k, v] : *part) EXPECT_EQ((*full)[k], v) << name << " cut at " << cut;
        }
    }
    // A fixed seed makes each mutation round reproducible.
    std::mt19937 rng(20261212);
    std::vector<const Bytes*> sources;
    for (const auto& [name, whole] : replies_) sources.push_back(&whole);
    for (int round = 0; round < 3000; ++round) {
        // Each round starts from a fresh copy, taking the cached replies in turn.
        Bytes b = *sources[round % sources.size()];
        int changes = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < changes; ++i) {
            // Edits land at offset 135 or later, leaving the fixed header intact. The copy is
            // fresh each round, and at most four bytes are erased, so b.size() stays above 135.
            std::size_t at = 135 + rng() % (b.size() - 135);
            // Each edit overwrites, deletes or inserts one random byte.
            switch (rng() % 3) {
            case 0: b[at] = static_cast<std::uint8_t>(rng()); break;
            case 1: b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); break;
            default: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
            }
        }
        auto map = TreeMapDeserializer().getTreeMap(b);
        // A mutated reply must still give a map, never nullopt, and every key and text value must
        // be valid UTF-8.
        ASSERT_TRUE(map);
        for (const auto& [k, v] : *map) {
            ASSERT_TRUE(platform::text::isValidUtf8(k)) << round;
            ASSERT_TRUE(platform::text::isValidUtf8(v.string())) << round;
        }
    }
}
