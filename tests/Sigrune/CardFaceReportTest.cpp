// The message of a card-face peer that did not start: what ended first, what did not happen,
// and the tails of the logs.
#include <gtest/gtest.h>

#include "CardFacePeer.h"

namespace {

using namespace std::chrono_literals;
using cardface::StartReport;

struct Row {
    const char* name;
    StartReport report;
    std::size_t lines;
    std::string expected;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class CardFaceReport : public ::testing::TestWithParam<Row> {};

TEST_P(CardFaceReport, Reads) {
    EXPECT_EQ(cardface::formatReport(GetParam().report, GetParam().lines), GetParam().expected);
}

const std::string kPidLine = "00000201 pcscdaemon.c:733:main() cannot create /run/pcscd/pcscd.pid: Permission denied";

INSTANTIATE_TEST_SUITE_P(
    Rows, CardFaceReport,
    ::testing::Values(
        Row{"NothingEndedSaysTheWait",
            {"no card seen in slot 1", 60s, {{"pcscd", std::nullopt}, {"the virtual card", std::nullopt}}, {}},
            20,
            "no card seen in slot 1 (waited 60 s); pcscd is running; the virtual card is running"},
        Row{"AnEndedProcessComesFirst",
            {"pcscd never answered", 60s, {{"pcscd", 1}, {"the virtual card", std::nullopt}, {"the probe", 0}}, {}},
            20,
            "pcscd exited with status 1; the probe exited with status 0: pcscd never answered; "
            "the virtual card is running"},
        Row{"NoWaitNoTime", {"pcscd did not start", 0s, {}, {}}, 20, "pcscd did not start"},
        Row{"EmptyLogsLeftOut",
            {"x", 0s, {}, {{"pcscd.out", ""}, {"pcscd.err", "\n"}, {"card.out", "a\nb"}}},
            20,
            "x\n--- card.out ---\na\nb"},
        Row{"OnlyTheLastLines",
            {"x", 0s, {}, {{"pcscd.out", "1\n2\n3\n4\n"}, {"card.out", "5\n6\n"}}},
            2,
            "x\n--- pcscd.out (last 2 lines) ---\n3\n4\n--- card.out ---\n5\n6"},
        // pcscd run as a user cannot write its pid file and goes on: that line is left out, and
        // never counts among the last lines.
        Row{"PidFileOfAUserLeftOut",
            {"x", 0s, {}, {{"pcscd.out", "a\n" + kPidLine + "\nb\n"}, {"pcscd.err", kPidLine + "\n"}}},
            1,
            "x\n--- pcscd.out (last 1 lines) ---\nb"},
        Row{"OtherErrorsKept",
            {"x", 0s, {}, {{"pcscd.err", "Address already in use\n"}}},
            20,
            "x\n--- pcscd.err ---\nAddress already in use"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
