// xmlparser_bench [largest megabytes] [rounds] [shape...]
// Parses replies of 1, 2, 4, ... up to 16 MB (by default) of these shapes: a text of one escape
// ("&lt;", "&gt;", "<br/>", "<BR/>"), a root full of empty elements, and bare "&" inside the root
// or before it (not well-formed). For each it prints the best time of our parser, its time per MB
// relative to the 1 MB reply (stays near 1.0 when the time grows linearly) and the time of
// `xmllint --noout` on the same file (process start included), and checks the parsed result: the
// text the escapes give, one pair per element, or a refusal. xmllint is not run on the refused
// replies: it writes a message with context for every bare "&", seconds per MB.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Process.h"
#include "TempDir.h"
#include "XMLParser.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Reply {
    std::string xml;
    std::size_t pairs;     // expected pairs; 0: the reply is refused
    std::string firstText; // expected text of the first pair
};

Reply reply(const std::string& shape, std::size_t bytes) {
    auto repeat = [&](std::string_view unit, std::string_view meaning, std::string& meant) {
        std::string s;
        s.reserve(bytes + unit.size());
        while (s.size() < bytes) {
            s.append(unit);
            meant.append(meaning);
        }
        return s;
    };
    std::string meant;
    if (shape == "lt") return {"<R><T>" + repeat("&lt;", "<", meant) + "</T></R>", 2, meant};
    if (shape == "gt") return {"<R><T>" + repeat("&gt;", ">", meant) + "</T></R>", 2, meant};
    if (shape == "br") return {"<R><T>" + repeat("<br/>", "<BR>", meant) + "</T></R>", 2, meant};
    if (shape == "BR") return {"<R><T>" + repeat("<BR/>", "<BR>", meant) + "</T></R>", 2, meant};
    if (shape == "amp") return {"<R><T>" + repeat("&", "", meant) + "</T></R>", 0, ""};
    if (shape == "amp0") return {repeat("&", "", meant) + "<R/>", 0, ""};
    std::string xml = "<R>" + repeat("<a/>", "", meant) + "</R>";
    return {std::move(xml), (bytes + 3) / 4 + 1, ""};
}

struct Counter : torvane::XMLParserDelegate {
    std::size_t pairs = 0;
    std::string firstText;
    void completeXMLParseArray(const torvane::ReplyPairList& l) override {
        pairs = l.size();
        if (!l.empty()) firstText = l.front()[1];
    }
};

double best(int rounds, auto&& f) {
    double b = 1e300;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        f();
        b = std::min(b, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const int largest = argc > 1 ? std::atoi(argv[1]) : 16;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<std::string> shapes(argv + std::min(argc, 3), argv + argc);
    if (shapes.empty()) shapes = {"lt", "gt", "br", "BR", "empty", "amp", "amp0"};
    testsupport::TempDir dir;
    std::printf("%-6s %6s %10s %12s %10s %8s\n", "shape", "MB", "ours s", "s/MB vs 1MB", "xmllint s", "ratio");
    for (const std::string& shape : shapes) {
        double perMbAt1 = 0;
        for (int mb = 1; mb <= largest; mb *= 2) {
            const Reply r = reply(shape, static_cast<std::size_t>(mb) << 20);
            const std::string& xml = r.xml;
            const std::string file = dir.file(shape + ".xml");
            testsupport::writeFile(file, xml);
            bool ok = true;
            double ours = best(rounds, [&] {
                auto counter = std::make_shared<Counter>();
                torvane::XMLParser parser;
                parser.setDelegate(counter);
                ok = parser.parseXmlDataWithData(xml) == (r.pairs > 0) && ok;
                ok = counter->pairs == r.pairs && counter->firstText == r.firstText && ok;
            });
            if (mb == 1) perMbAt1 = ours;
            std::printf("%-6s %6d %10.3f %12.2f", shape.c_str(), mb, ours, ours / mb / perMbAt1);
            if (r.pairs > 0) {
                testsupport::RunOptions options;
                options.timeout = std::chrono::minutes(10);
                double ref = best(rounds, [&] {
                    auto run = testsupport::run({"xmllint", "--noout", "--huge", file}, options);
                    ok = run.exitCode == 0 && ok;
                });
                std::printf(" %10.3f %8.2f", ref, ours / ref);
            } else {
                std::printf(" %10s %8s", "-", "-");
            }
            std::printf("%s\n", ok ? "" : "  (a parse gave another result)");
            std::fflush(stdout);
        }
    }
    return 0;
}
