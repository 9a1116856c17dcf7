// codecs_bench [megabytes] [rounds]
// Writes a digest request and reads a signed reply carrying a document of the given size
// (10 MB by default), reports MB/s of document, then runs the Java peer on the same document and
// prints our speed as a multiple of its. Both sides time `rounds` rounds after two untimed ones,
// in memory mapped beforehand.
// One more round of ours in freshly mapped memory reports its speed there and the peak memory
// each direction costs beyond its input (the request's base64 text, the reply body), in
// multiples of the document.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

#include "Process.h"
#include "TempDir.h"
#include "TreeMapDeserializer.h"
#include "TreeMapSerializer.h"
#include "platform/Text.h"

using platform::Bytes;
using platform::Value;

namespace {

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// Resets the peak to the current resident size; returns the current size in kB.
long resetPeak() {
    malloc_trim(0);
    int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0) {
        (void)!::write(fd, "5", 1);
        ::close(fd);
    }
    return statusKb("VmRSS:");
}

std::string document(std::size_t size) {
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATA><CONTENTS>";
    const std::string line = "<IT><NAME>申告 太郎</NAME><ADDRESS>東京都千代田区霞が関3-1-1</ADDRESS></IT>\n";
    while (d.size() + line.size() + 20 < size) d += line;
    d += "</CONTENTS></DATA>";
    return d;
}

// The signed reply as Java writes it: CLJCC01 "OK", CLJCC09 document, CLJCC21 text.
Bytes signedReply(const std::string& doc) {
    Bytes b = torvane::TreeMapSerializer().getTreeMapHeader();
    auto put = [&](std::initializer_list<std::uint8_t> x) { b.insert(b.end(), x); };
    auto text = [&](std::string_view s) {
        put({0x74, static_cast<std::uint8_t>(s.size() >> 8), static_cast<std::uint8_t>(s.size())});
        b.insert(b.end(), s.begin(), s.end());
    };
    put({0x70, 0x77, 0x04, 0, 0, 0, 3});
    text("CLJCC01");
    text("OK");
    text("CLJCC09");
    b.insert(b.end(), std::begin(torvane::treemap::XML_HEADER), std::end(torvane::treemap::XML_HEADER));
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(doc.size() >> shift));
    b.insert(b.end(), doc.begin(), doc.end());
    text("CLJCC21");
    text("ERROR01");
    b.push_back(0x78);
    return b;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Times `rounds` runs of `job` after `warmUp` untimed ones; returns MB/s of document.
template <class Job>
double throughput(double mb, int warmUp, int rounds, Job job) {
    for (int r = 0; r < warmUp; ++r) job();
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) job();
    return mb * rounds / seconds(std::chrono::steady_clock::now() - t0);
}

// Peak memory of one run of `job` beyond what was resident before, in kB; its MB/s through `rate`.
template <class Job>
long peakOf(double mb, double& rate, Job job) {
    long before = resetPeak();
    auto t0 = std::chrono::steady_clock::now();
    job();
    rate = mb / seconds(std::chrono::steady_clock::now() - t0);
    return statusKb("VmHWM:") - before;
}

}  // namespace

int main(int argc, char** argv) {
    // Timed rounds run in memory already mapped, as the JVM's below: freed blocks stay with the
    // allocator, so a round pays for its work rather than for the kernel's first touch of pages.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 10;
    int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    const int warmUp = 2;
    std::string doc = document(megabytes * 1000 * 1000);
    double mb = doc.size() / 1e6;

    // Digest request: the document travels as base64 text under CLJCC02.
    Value request(Value::Array{"CLJCC02", platform::text::base64Encode(doc), "CLJCC03", "TRANSFORM_C14N_OMIT_COMMENTS",
                               "CLJCC10", "SignedHash", "CLJCC13", "CLJCC14", "CLJCC19", "SHA-256"});
    double requestMb = request.array()[1].string().size() / 1e6;
    std::size_t bodySize = 0;
    auto write = [&] {
        auto body = torvane::TreeMapSerializer().getTreeMap(request);
        bodySize = body->size();
    };
    Bytes reply = signedReply(doc);
    bool replyRead = true;
    auto read = [&] {
        auto map = torvane::TreeMapDeserializer().getTreeMap(reply);
        if (!map || (*map)["CLJCC09"].string().size() != doc.size()) replyRead = false;
    };
    double writeRate = throughput(mb, warmUp, rounds, write);
    double readRate = throughput(mb, warmUp, rounds, read);

    // Peak memory: large blocks from their own mappings, so that freed ones leave the resident size.
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    double writeFresh = 0, readFresh = 0;
    long writePeak = peakOf(mb, writeFresh, write);
    long readPeak = peakOf(mb, readFresh, read);
    if (!replyRead) {
        std::fprintf(stderr, "reply not read\n");
        return 1;
    }

    std::printf("document %.1f MB, request %.1f MB (body %zu bytes), %d rounds after %d untimed\n", mb, requestMb,
                bodySize, rounds, warmUp);
    std::printf("ours write %.1f MB/s; in fresh memory %.1f MB/s, peak +%ld kB (%.2f x document)\n", writeRate,
                writeFresh, writePeak, writePeak * 1024.0 / (mb * 1e6));
    std::printf("ours read  %.1f MB/s; in fresh memory %.1f MB/s, peak +%ld kB (%.2f x document)\n", readRate,
                readFresh, readPeak, readPeak * 1024.0 / (mb * 1e6));
    std::printf("ours process peak %ld kB\n", statusKb("VmHWM:"));
#ifdef MAP_PEER_JAR
    testsupport::TempDir dir;
    std::string path = dir.file("document.xml");
    testsupport::writeFile(path, doc);
    testsupport::RunOptions options;
    options.timeout = std::chrono::minutes(5);
    // The JVM's heap sized and touched before it starts, as ours is held above: both sides time
    // their work, not the kernel's mapping of fresh pages.
    std::string heap = std::to_string(std::max<std::size_t>(1024, 100 * megabytes)) + "m";
    auto r = testsupport::run({JAVA_PROGRAM, "-Xms" + heap, "-Xmx" + heap, "-XX:+AlwaysPreTouch", "-cp", MAP_PEER_JAR,
                               "MapPeer", "bench", path, std::to_string(rounds), std::to_string(warmUp)},
                              options);
    if (r.exitCode != 0) {
        std::printf("java peer failed: %s\n", r.err.c_str());
        return 1;
    }
    std::printf("%s", r.out.c_str());
    std::printf("(java: peak is the whole JVM's resident size)\n");
    double javaWrite = 0, javaRead = 0;
    if (std::sscanf(r.out.c_str(), "java write %lf MB/s read %lf MB/s", &javaWrite, &javaRead) == 2 && javaWrite > 0 &&
        javaRead > 0) {
        std::printf("ours / java: write %.2fx, read %.2fx\n", writeRate / javaWrite, readRate / javaRead);
    }
#endif
    return 0;
}
