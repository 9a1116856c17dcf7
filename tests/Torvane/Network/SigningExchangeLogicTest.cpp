// The signing exchange's choices as plain values: the proxy flag, where a signature request goes,
// which digest replies are usable and the card-login error codes.

#include <gtest/gtest.h>

#include "SigningExchange.h"
#include "TreeMapDeserializer.h"
#include "TreeMapSerializer.h"

using namespace torvane;
using platform::Value;
using D = Value::Dictionary;

TEST(SigningExchangeLogic, DairiSendFlgIsReadAsAnInteger) {
    // The flag is true only when its text reads as the integer 1. So " 1" counts, while "true",
    // "2", the empty text and a missing key do not. With AppProcessing 10 the flag decides the
    // address number: 5 before the first signature and 6 after it, otherwise 2 in both.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"0", false}, {"1", true}, {"2", false}, {"true", false}, {"", false}, {" 1", true}, {std::nullopt, false}};
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.value_or("<absent>"));
        D sendData{{"AppProcessing", "10"}};
        if (text) sendData["DairiSendFlg"] = *text;
        EXPECT_EQ(dairiSendFlg(sendData), expected);
        // Where its signature request goes, before and after the first signature.
        EXPECT_EQ(signatureRequestUrlNumber(sendData, false), expected ? 5 : 2);
        EXPECT_EQ(signatureRequestUrlNumber(sendData, true), expected ? 6 : 2);
    }
}

TEST(SigningExchangeLogic, SignatureRequestAddress) {
    struct Case {
        D sendData;
        bool dairiCount;
        std::int64_t url;
        std::int32_t shomeiType;
        RetryScreen screen;
    };
    // AppProcessing 20 with TransmissionType 1 is the only case with address 4, shomeiType 2 and
    // UserCertLogin. Any other 20, and 30 even with TransmissionType 1, go to 8 with type 1
    // regardless of DairiSendFlg or the count. AppProcessing 10 goes to 2, or to 6 when the flag
    // is 1 and the count is set.
    const std::vector<Case> cases = {
        {{{"AppProcessing", "20"}, {"TransmissionType", "1"}}, false, 4, 2, RetryScreen::UserCertLogin},
        {{{"AppProcessing", "20"}, {"TransmissionType", "0"}}, false, 8, 1, RetryScreen::SignedCertLogin},
        {{{"AppProcessing", "20"}, {"TransmissionType", "0"}, {"DairiSendFlg", "1"}}, true, 8, 1,
         RetryScreen::SignedCertLogin},
        {{{"AppProcessing", "30"}, {"TransmissionType", "1"}}, false, 8, 1, RetryScreen::SignedCertLogin},
        {{{"AppProcessing", "10"}}, false, 2, 1, RetryScreen::SignedCertLogin},
        {{{"AppProcessing", "10"}, {"TransmissionType", "1"}, {"DairiSendFlg", "1"}}, true, 6, 1,
         RetryScreen::SignedCertLogin},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signatureRequestUrlNumber(c.sendData, c.dairiCount), c.url);
        EXPECT_EQ(shomeiType(c.sendData), c.shomeiType);
        EXPECT_EQ(cardScreen(c.sendData), c.screen);
    }
}

TEST(SigningExchangeLogic, DigestReplyIsUsedOnlyWhenWellFormed) {
    const std::string d64(64, 'A');
    struct Case {
        const char* name;
        D reply;
        bool usable;
    };
    // A reply is usable only when all three parts are right. CLJCC02 must be a non-empty document,
    // and CLJCC17 an even number of hex digits in either case. CLJCC18 must be exactly 64 hex
    // digits, which give the 32 bytes checked below (64 / 2 = 32).
    const std::vector<Case> cases = {
        {"usable", {{"CLJCC02", "<?xml?><a/>"}, {"CLJCC17", "0a1B"}, {"CLJCC18", d64}}, true},
        {"lower-case digests", {{"CLJCC02", "x"}, {"CLJCC17", "ab"}, {"CLJCC18", std::string(64, 'f')}}, true},
        {"empty document", {{"CLJCC02", ""}, {"CLJCC17", "0a"}, {"CLJCC18", d64}}, false},
        {"no document", {{"CLJCC17", "0a"}, {"CLJCC18", d64}}, false},
        {"no digest", {{"CLJCC02", "x"}, {"CLJCC18", d64}}, false},
        {"empty digest", {{"CLJCC02", "x"}, {"CLJCC17", ""}, {"CLJCC18", d64}}, false},
        {"digest not hexadecimal", {{"CLJCC02", "x"}, {"CLJCC17", "zz"}, {"CLJCC18", d64}}, false},
        {"odd digest", {{"CLJCC02", "x"}, {"CLJCC17", "abc"}, {"CLJCC18", d64}}, false},
        {"63 digits", {{"CLJCC02", "x"}, {"CLJCC17", "0a"}, {"CLJCC18", std::string(63, 'A')}}, false},
        {"66 digits", {{"CLJCC02", "x"}, {"CLJCC17", "0a"}, {"CLJCC18", std::string(66, 'A')}}, false},
        {"64 characters, one not a digit", {{"CLJCC02", "x"}, {"CLJCC17", "0a"}, {"CLJCC18", std::string(63, 'A') + "G"}},
         false},
        {"no SignedInfo digest", {{"CLJCC02", "x"}, {"CLJCC17", "0a"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = readDigestReply(c.reply);
        EXPECT_EQ(r.has_value(), c.usable);
        if (r) {
            EXPECT_EQ(r->signedInfoDigestSHA2.size(), 32u);
            // The usable reply keeps the CLJCC02 document exactly as its text.
            EXPECT_EQ(r->document, c.reply.at("CLJCC02").stringValue());
        }
    }
}

TEST(SigningExchangeLogic, SigningServerErrorKinou) {
    // The error kinou depends on CLJCC11: HJS0445E gives 2 and HJS0447E gives 1. Any other code,
    // or a missing key, falls back to 3.
    EXPECT_EQ(signingServerErrorKinou({{"CLJCC11", "HJS0445E"}}), 2);
    EXPECT_EQ(signingServerErrorKinou({{"CLJCC11", "HJS0447E"}}), 1);
    EXPECT_EQ(signingServerErrorKinou({{"CLJCC11", "HJS0446E"}}), 3);
    EXPECT_EQ(signingServerErrorKinou({}), 3);
}

TEST(SigningExchangeLogic, CardLoginErrorCodes) {
    struct Case {
        std::string code;
        std::string key, sub;  // empty: unknown
    };
    // Known codes are matched as a prefix, so "ERR001 and more" still maps to E0031 and 601. Lower
    // case, a full-width first letter, the five-character ERR00, the empty text and the unlisted
    // ERR004 and ERR010 are all unknown.
    const std::vector<Case> cases = {
        {"ERR001", "E0031", "601"}, {"ERR002", "E0032", "602"}, {"ERR003", "E0033", "603"},
        {"ERR011", "E0034", "604"}, {"ERR012", "E0035", "605"}, {"ERR013", "E0036", "606"},
        {"ERR014", "E0037", "607"}, {"ERR015", "E0038", "608"}, {"ERR001 and more", "E0031", "601"},
        {"ERR004", "", ""},         {"ERR010", "", ""},         {"ERR00", "", ""},
        {"", "", ""},               {"err001", "", ""},         {"ＥRR001", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto e = cardLoginError(c.code);
        EXPECT_EQ(e ? e->messageKey : "", c.key);
        EXPECT_EQ(e ? e->subCode : "", c.sub);
    }
    // The text is the message, a newline, then a bracketed code built from 41, the number and the
    // sub code. So 2 with 603 gives 412603, and 12 with no sub code gives 4112.
    EXPECT_EQ(cardLoginErrorText("M", 2, "603"), "M\n（TA-EM412603）");
    EXPECT_EQ(cardLoginErrorText("M", 12, ""), "M\n（TA-EM4112）");
}

// The signature request on the wire: the signature's length field is 00 00 01 00.
TEST(SigningExchangeLogic, SignatureRequestOnTheWire) {
    const platform::Bytes document = {'<', 'a', '/', '>'};
    // The signature is 256 bytes of 0x5A, which is ASCII Z. Its length, 256 = 0x100, therefore
    // appears on the wire as 00 00 01 00.
    const platform::Bytes signature(256, 0x5A);
    const platform::Bytes certificate = {0x30, 0x03, 0x02, 0x01, 0x01};
    const platform::Bytes digest(32, 0x11);
    auto body = TreeMapSerializer().getTreeMap(signatureRequestList(document, signature, certificate, digest));
    ASSERT_TRUE(body);
    const std::string wire(body->begin(), body->end());
    // The length 20 is given explicitly because the literal contains zero bytes, and a string
    // built from a C string would stop at the first of them. The 20 bytes are 3 before the key,
    // the 7-character key CLJCC04 and 10 after it, ending in the four length bytes.
    const std::string signatureEntry = std::string("\x74\x00\x07" "CLJCC04" "\x75\x71\x00\x7E\x00\x05\x00\x00\x01\x00", 20) +
                                       std::string(256, 'Z');
    EXPECT_NE(wire.find(signatureEntry), std::string::npos);
    // Read back, binary fields turn into text: the certificate bytes become hex 3003020101, and
    // the 32 digest bytes of 0x11 become 64 '1' characters. Eight of the ten entries are checked
    // here.
    auto back = TreeMapDeserializer().getTreeMap(*body);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at("CLJCC02"), Value("PGEvPg=="));
    EXPECT_EQ(back->at("CLJCC06"), Value("DATA"));
    EXPECT_EQ(back->at("CLJCC07"), Value("3003020101"));
    EXPECT_EQ(back->at("CLJCC10"), Value("SignTag"));
    EXPECT_EQ(back->at("CLJCC13"), Value("CLJCC14"));
    EXPECT_EQ(back->at("CLJCC17"), Value(std::string(64, '1')));
    EXPECT_EQ(back->at("CLJCC19"), Value("SHA-256"));
    EXPECT_EQ(back->at("CLJCC20"), Value("1"));
    EXPECT_EQ(back->size(), 10u);
}
