// The card-face reading against the virtual card behind a private pcscd: the values read, the
// commands the card receives, each failure with its message code, and the readers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <winscard.h>

#include <filesystem>

#include <cstdlib>
#include <string>
#include <vector>

#include "CLCSurface.h"
#include "CLCSurfaceInfo.h"
#include "CardFacePeer.h"
#include "TempDir.h"

namespace {

using sigrune::CLCSurface;
using sigrune::CLCSurfaceInfo;
using sigrune::CLCSurfaceInfoException;

struct Outcome {
    bool ok = false;
    std::string code;
    std::string detail;
    std::string message;
    int32_t lastError = 99;
};

Outcome readCard(CLCSurfaceInfo& info, const std::string& pin) {
    Outcome out;
    try {
        out.ok = info.LoadInfomation(pin, out.code, out.detail);
    } catch (const CLCSurfaceInfoException& e) {
        out.message = e.what();
        out.lastError = e.getLastErrorCode();
        EXPECT_EQ(out.code, e.getErrCode());
    }
    return out;
}

std::string text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// True when the reader can be taken for this process alone: nobody holds a connection to it.
bool readerFree(std::size_t index) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
    DWORD length = 0;
    SCardListReaders(context, nullptr, nullptr, &length);
    std::string names(length, '\0');
    SCardListReaders(context, nullptr, names.data(), &length);
    std::vector<std::string> readers;
    for (std::size_t pos = 0; pos < names.size() && names[pos] != '\0'; pos += readers.back().size() + 1)
        readers.emplace_back(names.c_str() + pos);
    bool free = false;
    if (index < readers.size()) {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        LONG rv = SCardConnect(context, readers[index].c_str(), SCARD_SHARE_EXCLUSIVE,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
        free = rv == SCARD_S_SUCCESS;
        if (free) SCardDisconnect(card, SCARD_LEAVE_CARD);
    }
    SCardReleaseContext(context);
    return free;
}

#define START_CARD(options)                      \
    do {                                         \
        ASSERT_NO_FATAL_FAILURE(start(options)); \
        if (IsSkipped()) return;                 \
    } while (false)

class CardFace : public ::testing::Test {
protected:
    // Fails the test when the card or pcscd does not come up, or skips it where pcscd cannot
    // run at all; START_CARD ends the test in either case.
    void start(const cardface::CardOptions& options) {
        std::string error;
        if (!peer_.start(dir_, options, &error)) {
            if (!peer_.unavailable().empty()) GTEST_SKIP() << peer_.unavailable();
            FAIL() << error;
        }
        resources_ = cardface::makeResources(dir_, peer_.cardFolder());
        setenv("NORVO_RESOURCES_SIGRUNE", resources_.c_str(), 1);
    }
    std::string file(int sfi) const {
        auto json = nlohmann::json::parse(testsupport::readFile(peer_.cardFolder() + "/card.json"));
        return json["files"][std::to_string(sfi)];
    }

    testsupport::TempDir dir_;
    cardface::CardFacePeer peer_;
    std::string resources_;
};

TEST_F(CardFace, ReadsTheFourPiecesAndTheNumber) {
    START_CARD({});
    CLCSurfaceInfo info;
    Outcome out = readCard(info, "1234");
    ASSERT_TRUE(out.ok) << out.code << " " << out.message;
    EXPECT_EQ(out.code, "");
    EXPECT_EQ(text(info.getName()), "番号　花子");
    EXPECT_EQ(text(info.getAddress()), "東京都千代田区霞が関三丁目１番１号");
    EXPECT_EQ(text(info.getDateOfBirth()), "19800101");
    EXPECT_EQ(text(info.getGender()), "2");
    EXPECT_EQ(text(info.getPersonalNumber()), "123456789018");
    EXPECT_EQ(info.getAPVersion(), 1);

    // The commands in order: files read in chunks of 250 bytes at 15-bit offsets, the personal
    // number with Le 15, the PIN masked in the card's log, a 51-byte challenge.
    const std::size_t file2 = file(2).size() / 2;
    std::vector<std::string> expected = {
        "00A4040C0AD3921000310001010408",
        "00B08500FA",
        "0020009104********",
        "00B08700FA", "00B000FAFA", "00B001F424",
        "00B08400FA", "00B000FAFA", "00B001F444",
        "00B081000F",
        "00B08200FA",
    };
    for (std::size_t at = 250; at < file2; at += 250) {
        char apdu[32];
        std::snprintf(apdu, sizeof apdu, "00B0%04zX%02zX", at, std::min<std::size_t>(file2 - at, 250));
        expected.push_back(apdu);
    }
    std::vector<std::string> sent = peer_.commands();
    ASSERT_EQ(sent.size(), expected.size() + 1) << peer_.apduLog();
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(sent[i], "0 > " + expected[i]) << i;
    const std::string& challenge = sent.back();
    EXPECT_EQ(challenge.substr(0, 14), "0 > 802A000033");
    EXPECT_EQ(challenge.substr(14, 38), "3031300D060960864801650304020105000420");
    EXPECT_EQ(challenge.size(), 14 + 2 * 51 + 2u);
    EXPECT_EQ(challenge.substr(challenge.size() - 2), "00");

    // A second reading sends another challenge.
    CLCSurfaceInfo again;
    ASSERT_TRUE(readCard(again, "1234").ok);
    EXPECT_NE(peer_.commands().back(), challenge);
    // The card is released after the reading.
    EXPECT_TRUE(readerFree(0));
}

struct FailureRow {
    const char* name;
    std::vector<std::string> makeArgs;
    std::string pin;
    const char* code;
    std::string message;
    int32_t lastError;
    const char* lastCommand;  // start of the last command the card received; "" for none
};

void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class CardFaceFailure : public CardFace, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(CardFaceFailure, EndsWithItsCode) {
    const FailureRow& row = GetParam();
    cardface::CardOptions options;
    options.makeArgs = row.makeArgs;
    START_CARD(options);
    CLCSurfaceInfo info;
    Outcome out = readCard(info, row.pin);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, row.code);
    EXPECT_EQ(out.message, row.message);
    EXPECT_EQ(out.lastError, row.lastError);
    // Only the catch-all code carries a detail.
    if (std::string(row.code) == "HE19999E") {
        EXPECT_EQ(out.detail.rfind("\nCLCSurfaceInfo-A", 0), 0u) << out.detail;
    } else {
        EXPECT_EQ(out.detail, "");
    }
    std::vector<std::string> sent = peer_.commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().rfind(std::string("0 > ") + row.lastCommand, 0), 0u) << sent.back();
    // The reader object still lives, but holds the card no longer (a card that left the reader
    // is back once pcscd has seen it again).
    EXPECT_TRUE(testsupport::waitUntil([] { return readerFree(0); }, std::chrono::seconds(20)));
}

const std::string kPin = "1234";
const std::string kVerify = "00200091";

INSTANTIATE_TEST_SUITE_P(
    Rows, CardFaceFailure,
    ::testing::Values(
        FailureRow{"WrongPin", {"--pin", "9999"}, kPin, "HE10005E",
                   "暗証番号照合失敗（status異常）[SW1:SW2] = [63:C2]. ", 0, "00200091"},
        FailureRow{"BlockedPin", {"--retries", "0"}, kPin, "HE10006E",
                   "暗証番号照合失敗（status異常）[SW1:SW2] = [69:83]. ", 0, "00200091"},
        FailureRow{"OtherPinStatus", {"--status", "verify=6A80"}, kPin, "HE19999E",
                   "暗証番号照合失敗（status異常）[SW1:SW2] = [6A:80]. ", 0, "00200091"},
        FailureRow{"ApVersion2", {"--ap-version", "2"}, kPin, "HE10004E",
                   "AP基本情報読み出し失敗（想定外のAP仕様バージョン）[AP仕様バージョン] = [02]. ", -1, "00B08500"},
        FailureRow{"ApFileStatus", {"--status", "read5=6A82"}, kPin, "HE10004E",
                   "AP基本情報読み出し失敗（Status異常）[SW1:SW2] = [6A:82]. ", -1, "00B08500"},
        FailureRow{"KeyFileStatus", {"--status", "read7=6A82"}, kPin, "HE10007E",
                   "内部認証用公開鍵読出し失敗（status異常）[SW1:SW2] = [6A:82]. ", -1, "00B08700"},
        FailureRow{"CertificateStatus", {"--status", "read4=6282"}, kPin, "HE10008E",
                   "署名検証用公開鍵証明書読出し失敗（status異常）[SW1:SW2] = [62:82]. ", -1, "00B08400"},
        FailureRow{"NumberStatus", {"--status", "read1=6982"}, kPin, "HE10011E",
                   "個人番号読み出し失敗（status異常）[SW1:SW2] = [69:82]. ", -1, "00B08100"},
        FailureRow{"FourPiecesStatus", {"--status", "read2=6A82"}, kPin, "HE10011E",
                   "4情報読み出し失敗（status異常）[SW1:SW2] = [6A:82]. ", -1, "00B08200"},
        FailureRow{"AuthenticationStatus", {"--status", "auth=6982"}, kPin, "HE10012E",
                   "内部認証失敗（status異常）[SW1:SW2] = [69:82]. ", -1, "802A0000"},
        FailureRow{"TamperedCertificate", {"--tamper", "5F37"}, kPin, "HE10009E", "署名検証用公開鍵証明書の検証失敗.", -1,
                   "00B0"},
        FailureRow{"TamperedKeySignature", {"--tamper", "DF52"}, kPin, "HE10010E", "内部認証用公開鍵の検証失敗.", -1,
                   "00B0"},
        FailureRow{"ChallengeSignedByAnotherKey", {"--tamper", "challenge"}, kPin, "HE10012E",
                   "内部認証失敗（コード検証）.", -1, "802A0000"},
        FailureRow{"NoIssuerKey", {"--no-issuer-record"}, kPin, "HE19999E",
                   "SWデータファイルより対応する証明書検証用公開鍵が取得できませんでした.", 0, "00B0"},
        // Faults of the file reading: answers too short to judge, a transmission that fails and a
        // card that leaves the reader between two exchanges of a file (the reader then hands over
        // an empty answer), and a file longer than 15-bit offsets can reach.
        FailureRow{"FirstAnswerTooShort", {"--answer", "read5=01029000"}, kPin, "HE19999E",
                   "responseSizeError first answer too short. [P1P2] = [8500]. ", 0, "00B08500"},
        FailureRow{"LongFormHeaderCut", {"--answer", "read7=FF50829000"}, kPin, "HE19999E",
                   "responseSizeError first answer too short. [P1P2] = [8700]. ", 0, "00B08700"},
        FailureRow{"FirstAnswerWithoutStatus", {"--answer", "read5=90"}, kPin, "HE19999E",
                   "responseSizeError statusCode nothing.", 0, "00B08500"},
        FailureRow{"TransmissionFailsDuringARead", {"--overflow-during", "read4"}, kPin, "HE19999E",
                   "SCardTransmit ERR. [P1P2] = [8400]. ", 0, "00B000FAFA"},
        FailureRow{"CardLeavesDuringARead", {"--remove-during", "read4"}, kPin, "HE19999E",
                   "responseSizeError statusCode nothing.", 0, "00B000FAFA"},
        FailureRow{"FileBeyondTheOffsetCap", {"--four-info-length", "33001"}, kPin, "HE19999E",
                   "file too long. [P1P2] = [8200]. ", 0, "00B07FEEFA"},
        FailureRow{"EmptyPinNeverSent", {}, "", "HE19999E", "【VERIFY_PIN】PIN length error.", 0, "00B08500"},
        FailureRow{"LongPinNeverSent", {}, std::string(256, '1'), "HE19999E", "【VERIFY_PIN】PIN length error.", 0,
                   "00B08500"}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// The longest file that 15-bit offsets reach is read whole: its last exchange starts at 0x7FEE.
TEST_F(CardFace, ReadsAFileUpToTheOffsetCap) {
    cardface::CardOptions options;
    options.makeArgs = {"--four-info-length", "33000"};
    START_CARD(options);
    CLCSurfaceInfo info;
    Outcome out = readCard(info, "1234");
    ASSERT_TRUE(out.ok) << out.code << " " << out.message;
    EXPECT_EQ(text(info.getName()), "番号　花子");
    std::vector<std::string> sent = peer_.commands();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], "0 > 00B07FEEFA");
}

TEST_F(CardFace, NoCardService) {
    cardface::usePrivateSocket(dir_);  // nothing listens there
    CLCSurfaceInfo info;
    Outcome out = readCard(info, "1234");
    EXPECT_EQ(out.code, "HE10001E");
    EXPECT_EQ(out.message, "ICカード接続処理.");
    EXPECT_EQ(out.detail, "");
}

TEST_F(CardFace, NoReader) {
    cardface::CardOptions options;
    options.readers = false;
    START_CARD(options);
    CLCSurfaceInfo info;
    EXPECT_EQ(readCard(info, "1234").code, "HE10002E");
}

TEST_F(CardFace, ReadersWithoutCard) {
    cardface::CardOptions options;
    options.cardSlots = {};
    START_CARD(options);
    CLCSurfaceInfo info;
    Outcome out = readCard(info, "1234");
    EXPECT_EQ(out.code, "HE10003E");
    EXPECT_EQ(out.message, "ICカード接続処理.");
}

TEST_F(CardFace, CardRefusingTheApplicationOnTheOnlyReader) {
    cardface::CardOptions options;
    options.cardSlots = {};
    options.refuseSelectSlots = {0};
    START_CARD(options);
    CLCSurfaceInfo info;
    EXPECT_EQ(readCard(info, "1234").code, "HE10003E");
    EXPECT_EQ(peer_.commands(), std::vector<std::string>{"0 > 00A4040C0AD3921000310001010408"});
    EXPECT_TRUE(readerFree(0));
}

TEST_F(CardFace, CardInTheSecondReader) {
    cardface::CardOptions options;
    options.cardSlots = {1};
    START_CARD(options);
    CLCSurface surface;
    std::string code;
    std::string detail;
    ASSERT_EQ(surface.LoadInformation("1234", code, detail), 1) << code;
    std::string name;
    EXPECT_EQ(surface.get_Name(name), 1);
    EXPECT_EQ(name, "番号　花子");
    for (const std::string& line : peer_.commands()) EXPECT_EQ(line.rfind("1 > ", 0), 0u) << line;
}

// The first reader's card refuses the application: it is let go, and the second is read.
TEST_F(CardFace, FirstCardRefusesTheSecondAnswers) {
    cardface::CardOptions options;
    options.cardSlots = {1};
    options.refuseSelectSlots = {0};
    START_CARD(options);
    CLCSurfaceInfo info;
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    ASSERT_EQ(info.ConnectCard(&context, &card), 0);
    EXPECT_TRUE(readerFree(0));
    EXPECT_FALSE(readerFree(1));
    EXPECT_EQ(info.DisconnectCard(context, card), 0);
    EXPECT_TRUE(readerFree(1));
    std::vector<std::string> sent = peer_.commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "0 > 00A4040C0AD3921000310001010408");
    EXPECT_EQ(sent[1], "1 > 00A4040C0AD3921000310001010408");
}

// A card that speaks only T=0 is read with the protocol the connection negotiated.
TEST_F(CardFace, CardOfProtocolT0) {
    cardface::CardOptions options;
    options.makeArgs = {"--protocol", "T0"};
    START_CARD(options);
    CLCSurfaceInfo info;
    Outcome out = readCard(info, "1234");
    EXPECT_TRUE(out.ok) << out.code << " " << out.message;
}

// A socket and a pid file left in the daemon's usual folder by an earlier pcscd change nothing:
// the reading goes to the test's socket, and the test's pcscd has a folder of its own.
TEST_F(CardFace, StaleDaemonFilesAreIgnored) {
    const std::filesystem::path folder = "/run/pcscd";
    const std::filesystem::path socketFile = folder / "pcscd.comm";
    const std::filesystem::path pidFile = folder / "pcscd.pid";
    if (geteuid() != 0 || std::filesystem::exists(socketFile) || std::filesystem::exists(pidFile))
        GTEST_SKIP() << "needs root and no pcscd files of the system";
    const bool madeFolder = std::filesystem::create_directories(folder);
    {
        // A socket whose listener is gone, and the pid of a live process that is no pcscd.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketFile.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
        testsupport::writeFile(pidFile, "1\n");
    }
    start({});
    CLCSurfaceInfo info;
    Outcome out = readCard(info, "1234");
    std::error_code ec;
    std::filesystem::remove(socketFile, ec);
    std::filesystem::remove(pidFile, ec);
    if (madeFolder) std::filesystem::remove(folder, ec);
    EXPECT_TRUE(out.ok) << out.code << " " << out.message;
}

TEST_F(CardFace, FrontOwnerReplacesItsReader) {
    START_CARD({});
    CLCSurface surface;
    std::string value;
    EXPECT_EQ(surface.get_Name(value), 2);  // nothing read yet
    std::string code;
    std::string detail;
    ASSERT_EQ(surface.LoadInformation("1234", code, detail), 1);
    ASSERT_EQ(surface.get_PersonalNumber(value), 1);
    EXPECT_EQ(value, "123456789018");
    EXPECT_EQ(surface.LoadInformation("0000", code, detail), 2);
    EXPECT_EQ(code, "HE10005E");
    EXPECT_EQ(detail, "");
    // The failed reading replaced the reader: its values are gone.
    EXPECT_EQ(surface.get_Name(value), 2);
}

}  // namespace
