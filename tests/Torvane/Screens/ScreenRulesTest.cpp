// The input screens' rules and message tables, without windows: one table per screen, the
// patterns, the tax-office table and the request-data check; and the strings table against every
// message key the code asks for.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "InputRules.h"
#include "platform/PropertyList.h"

using namespace torvane::rules;
using platform::Value;
using D = Value::Dictionary;

namespace {

// Concatenates s n times; an n of zero or less gives an empty string. repeat("a1", 25) is 50
// characters, the longest account password accepted below.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// findsMatch gives an empty optional only when a pattern fails to compile. So has_value() on "x"
// checks that each pattern from allPatterns compiles, whether or not it matches.
TEST(Patterns, EveryPatternCompiles) {
    for (const auto& p : allPatterns()) {
        EXPECT_TRUE(findsMatch(p, "x").has_value());
    }
    // A pattern that does not compile fails its rule either way.
    EXPECT_FALSE(findsMatch(u"[a-", "a").has_value());
    // A pattern that will not compile breaks its rule in both directions: holdsForbidden reports
    // forbidden text found, and meetsRequired reports the requirement unmet.
    EXPECT_TRUE(holdsForbidden(u"[a-", "anything"));
    EXPECT_FALSE(meetsRequired(u"(", "anything"));
    // Pins the name-character pattern's length at 79, so any edit to that pattern shows up here.
    EXPECT_EQ(kNameCharactersPattern.size(), 79u);
}

// signedCertPasswordCheck returns 0 on success, or the number of the first rule broken: 1 for
// characters, 2 for length, 3 for empty. The cases bound the length at 6 to 16: "abc123" and the
// 16-character one pass, while 5 and 17 fail. The character rule comes first, so "a!", too short
// and with a symbol, gets 1.
TEST(SignedCertPassword, RulesInOrder) {
    struct Case {
        std::string password;
        std::int64_t rule;
    };
    const Case cases[] = {
        {"abc123", 0},
        {"abcdefghij123456", 0},   // 16
        {"ABCdef", 0},
        {"abcd5", 2},              // 5
        {"abcdefghij1234567", 2},  // 17
        {"", 3},
        {"abc 123", 1},            // space before length
        {"abc-123", 1},
        {"abc１23", 1},            // full-width digit
        {"a!", 1},                 // too short and a symbol: character rule first
        {"ｱｲｳｴｵｶ", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signedCertPasswordCheck(c.password), c.rule) << c.password;
    }
    // Only rules 1 to 3 have message keys; 0 and 4 give none.
    EXPECT_EQ(signedCertRuleKey(1), "I0015");
    EXPECT_EQ(signedCertRuleKey(2), "I0016");
    EXPECT_EQ(signedCertRuleKey(3), "I0034");
    EXPECT_EQ(signedCertRuleKey(4), std::nullopt);
    EXPECT_EQ(signedCertRuleKey(0), std::nullopt);
}

// The PIN must be exactly four ASCII digits, and length is checked before characters, so "12a"
// gets 2 while "12a4" gets 1. Length counts characters, not UTF-8 bytes: "１２３４" is 12 bytes but
// four characters, so it passes length and fails on characters with 1.
TEST(UserCertPin, RulesInOrderAndOnlyAsciiDigits) {
    struct Case {
        std::string pin;
        std::int64_t rule;
    };
    const Case cases[] = {
        {"1234", 0},
        {"0000", 0},
        {"123", 2},
        {"12345", 2},
        {"12a", 2},      // length first
        {"12a4", 1},
        {"", 3},
        {"１２３４", 1},  // full-width digits would reach the card
        {"١٢٣٤", 1},     // Arabic-Indic digits
        {"12 4", 1},
        {"１２３", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(userCertPinCheck(c.pin), c.rule) << c.pin;
    }
    EXPECT_EQ(userCertRuleKey(1), "I0017");
    EXPECT_EQ(userCertRuleKey(2), "I0018");
    EXPECT_EQ(userCertRuleKey(3), "I0034");
}

// The signing and user-certificate screens share the error number and the reconnect flag for each
// card code. They differ only in the texts for 0xA0 and 0xA4 (E0006/E0004 and E0007/E0005). Any
// unlisted code, including 1 to 3 and 0x101, gives no key, error number 0 and no reconnect.
TEST(CardErrors, CodesAndRuleNumbersAreTwoTables) {
    struct Case {
        std::int64_t code;
        std::optional<std::string> sign, user;
        std::int64_t errorNo;
        bool reconnect;
    };
    const Case cases[] = {
        {0x06, "E0008", "E0008", 1, false}, {0x32, "E0001", "E0001", 3, true},
        {0xA0, "E0006", "E0004", 0, true},  {0xA4, "E0007", "E0005", 0, false},
        {0xE0, "E0001", "E0001", 2, false}, {0xE1, "E0002", "E0002", 4, false},
        // Card codes 1-3 are not rule numbers here: no text of their own.
        {1, std::nullopt, std::nullopt, 0, false},  {2, std::nullopt, std::nullopt, 0, false},
        {3, std::nullopt, std::nullopt, 0, false},  {0x101, std::nullopt, std::nullopt, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const CardMessage s = cardErrorMessage(CardScreen::SignedCert, c.code);
        const CardMessage u = cardErrorMessage(CardScreen::UserCert, c.code);
        EXPECT_EQ(s.key, c.sign);
        EXPECT_EQ(u.key, c.user);
        EXPECT_EQ(s.pkcsErrorNo, c.errorNo);
        EXPECT_EQ(u.pkcsErrorNo, c.errorNo);
        EXPECT_EQ(s.reconnect, c.reconnect);
        EXPECT_EQ(u.reconnect, c.reconnect);
    }
    // The taxpayer data check maps a missing card as the card screens do.
    EXPECT_EQ(taxpayerCardMessage(0xE0).key, "E0001");
    EXPECT_EQ(taxpayerCardMessage(0xE0).pkcsErrorNo, 2);
    EXPECT_EQ(taxpayerCardMessage(0x06).pkcsErrorNo, 1);
    EXPECT_EQ(taxpayerCardMessage(0x32).pkcsErrorNo, 3);
    EXPECT_EQ(taxpayerCardMessage(0xE1).pkcsErrorNo, 4);
    // The taxpayer check has no text for 0xA0, although both card screens have one.
    EXPECT_EQ(taxpayerCardMessage(0xA0).key, std::nullopt);
}

// accountPasswordCheck's rule 1 is a length of 8 to 50, rule 2 needs a lower-case letter and a
// digit, rule 3 limits the characters, and 4 means empty. They are checked in that order, so
// "ab!1" fails on length before its symbol counts. Capitals do not meet rule 2, so "ABCD1234" gets
// 2, while every symbol in "Abcd1234!/=+:#,@$-%._" passes rule 3.
TEST(AccountPassword, RulesInOrder) {
    struct Case {
        std::string password;
        std::int64_t rule;
    };
    const Case cases[] = {
        {"abcd1234", 0},
        {repeat("a1", 25), 0},        // 50
        {"Abcd1234!/=+:#,@$-%._", 0},
        {"abc1234", 1},               // 7
        {repeat("a1", 25) + "x", 1},  // 51
        {"", 4},
        {"ab!1", 1},                  // short with a symbol: length first
        {"ABCD1234", 2},              // capitals do not count
        {"abcdefgh", 2},
        {"12345678", 2},
        {"abcd\n1234", 2},            // letter and digit on different lines
        {"abcd 1234", 3},
        {"abcd1234*", 3},
        {"abcd1234é", 3},
        {"abcd1234\\", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(accountPasswordCheck(c.password), c.rule) << c.password;
    }
    EXPECT_EQ(accountPasswordRuleKey(1), "I0019");
    EXPECT_EQ(accountPasswordRuleKey(2), "I0022");
    EXPECT_EQ(accountPasswordRuleKey(3), "I0025");
    EXPECT_EQ(accountPasswordRuleKey(4), "I0034");
    EXPECT_EQ(accountPasswordRuleKey(5), std::nullopt);
}

// changePasswordCheck gives a FieldCheck of the first rule broken and the field to focus: 1 for
// the current password, and 2 for the new one in every other case here, including the repeat
// rules. The new password's length beats an empty current one ("ab1" gives {2,2}), and the repeat
// comparison is case-sensitive. "abcd123é" is 8 UTF-16 units, so it passes the length rule and
// fails on characters with 5.
TEST(ChangePassword, TenRulesAndTheirFocus) {
    struct Case {
        const char* name;
        std::string current, updated, repeated;
        FieldCheck result;
    };
    const std::string ok1 = "abcd1234", ok2 = "wxyz9876";
    const Case cases[] = {
        {"all pass", ok1, ok2, ok2, {0, 0}},
        {"8 and 50 pass", ok1, repeat("a1", 25), repeat("a1", 25), {0, 0}},
        {"current 7", "abc1234", ok2, ok2, {1, 1}},
        {"new 51", ok1, repeat("a1", 25) + "x", "", {2, 2}},
        {"all empty", "", "", "", {9, 1}},
        {"new and repeat empty", ok1, "", "", {9, 2}},
        {"repeat empty", ok1, ok2, "", {8, 2}},
        {"new equal to current", ok1, ok1, "other", {7, 2}},
        {"empty current, short new", "", "ab1", "", {2, 2}},
        {"current of capitals and digits", "ABCD1234", ok2, ok2, {3, 1}},
        {"new without digit", ok1, "abcdefgh", "abcdefgh", {4, 2}},
        {"current with a space", "abcd 1234", ok2, ok2, {5, 1}},
        {"new with a star", ok1, "wxyz*9876", "wxyz*9876", {6, 2}},
        {"non-ASCII counts in UTF-16 units", "abcd123é", ok2, ok2, {5, 1}},
        {"repeat differs in case", ok1, ok2, "WXYZ9876", {8, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(changePasswordCheck(c.current, c.updated, c.repeated), c.result) << c.name;
    }
    // Rule i maps to keys[i - 1]; rule 10 has no key.
    const char* keys[] = {"I0020", "I0021", "I0023", "I0024", "I0026", "I0027", "I0028", "I0029", "I0034"};
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(changePasswordRuleKey(i), keys[i - 1]);
    EXPECT_EQ(changePasswordRuleKey(10), std::nullopt);
}

// authNumRegisterCheck wants the number as six ASCII digits (rule 1 length, rule 2 characters). It
// wants the name as at most 24 units (rule 3) of the allowed half-width set (rule 4), and gives 5
// for an empty field. Length is checked before characters on both fields. A bad name beats an
// empty number: "" with "taro" gives {4,2}, while two empty fields give {5,1}.
TEST(AuthNumRegister, SixRulesAndTheirFocus) {
    struct Case {
        const char* name;
        std::string number, name_;
        FieldCheck result;
    };
    // Each half-width voiced kana here is a base kana followed by a separate ﾞ, two units. Twelve
    // make 24, the most the name takes; a thirteenth makes 26 and breaks rule 3.
    const std::string twelveVoiced = repeat("ｶﾞ", 12);  // 24 units
    const Case cases[] = {
        {"valid", "012345", "ﾔﾏﾀﾞ ﾀﾛｳ", {0, 0}},
        {"every allowed sign", "999999", "ABC 09¥,.-/()｢｣ｦﾞﾟ", {0, 0}},
        {"5 digits", "12345", "ﾀﾛｳ", {1, 1}},
        {"7 digits", "1234567", "ﾀﾛｳ", {1, 1}},
        {"3 with a letter: length first", "1a2", "ﾀﾛｳ", {1, 1}},
        {"6 with a letter", "12a456", "ﾀﾛｳ", {2, 1}},
        {"6 with a space", "12 456", "ﾀﾛｳ", {2, 1}},
        {"6 with a full-width digit", "12３456", "ﾀﾛｳ", {2, 1}},
        {"empty number, valid name", "", "ﾀﾛｳ", {5, 1}},
        {"valid number, empty name", "123456", "", {5, 2}},
        {"both empty", "", "", {5, 1}},
        {"empty number, lower-case name", "", "taro", {4, 2}},
        {"25 units with forbidden characters", "123456", repeat("a", 25), {3, 2}},
        {"24 allowed units", "123456", repeat("A", 24), {0, 0}},
        {"12 voiced kana", "123456", twelveVoiced, {0, 0}},
        {"13 voiced kana", "123456", twelveVoiced + "ｶﾞ", {3, 2}},
        {"prolonged sound mark", "123456", "ﾀｰﾛ", {4, 2}},
        {"small kana", "123456", "ﾀｯﾛ", {4, 2}},
        {"half-width full stop", "123456", "ﾀ｡", {4, 2}},
        {"full-width letter", "123456", "Ａ", {4, 2}},
        {"ideographic space", "123456", "ﾀ　ﾛ", {4, 2}},
        {"backslash", "123456", "ﾀ\\", {4, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(authNumRegisterCheck(c.number, c.name_), c.result) << c.name;
    }
    // Rule 1 takes I0031 and rule 2 takes I0030, not the other way round.
    const char* keys[] = {"I0031", "I0030", "I0032", "I0033", "I0034"};
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(authNumRegisterRuleKey(i), keys[i - 1]);
    EXPECT_EQ(authNumRegisterRuleKey(6), std::nullopt);
}

TEST(TaxpayerData, FirstFailedRuleWins) {
    const D valid = {{"UserLocation1", Value("東京都千代田区1-1")}, {"UserName", Value("山田太郎")},
                     {"UserNo", Value("1234567890123456")}, {"TaxOfficeCode", Value("13001")}};
    // Copies valid and applies the changes, a null Value removing the key. valid has no
    // UserLocation2, so the "second line missing" case is valid itself.
    auto with = [&](std::initializer_list<std::pair<const std::string, Value>> change) {
        D d = valid;
        for (const auto& [k, v] : change) {
            if (v.isNull()) d.erase(k);
            else d[k] = v;
        }
        return d;
    };
    struct Case {
        const char* name;
        D request;
        std::optional<std::string> office;
        std::optional<TaxpayerDataFault> fault;
    };
    const std::string office = "中央第一税務署";
    // Address lines take at most 28 characters and names at most 20, counted in UTF-16 units: 19 ×
    // 名 plus 𠮷, which takes two units, makes 21 and fails. UserNo must be 16 long, but any
    // characters pass and an integer is accepted. A missing or empty office name gives E0027.
    const Case cases[] = {
        {"valid", valid, office, std::nullopt},
        {"second line missing", valid, office, std::nullopt},
        {"28 characters", with({{"UserLocation1", Value(repeat("都", 28))}}), office, std::nullopt},
        {"line 1 missing", with({{"UserLocation1", Value()}}), office, TaxpayerDataFault{"E0021", 3}},
        {"line 1 empty", with({{"UserLocation1", Value("")}}), office, TaxpayerDataFault{"E0021", 3}},
        {"line 1 of 29", with({{"UserLocation1", Value(repeat("都", 29))}}), office, TaxpayerDataFault{"E0022", 4}},
        {"line 2 of 29", with({{"UserLocation2", Value(repeat("a", 29))}}), office, TaxpayerDataFault{"E0022", 5}},
        {"long line 1 and no name", with({{"UserLocation1", Value(repeat("都", 29))}, {"UserName", Value()}}), office,
         TaxpayerDataFault{"E0022", 4}},
        {"no name", with({{"UserName", Value("")}}), office, TaxpayerDataFault{"E0023", 6}},
        {"name of 20", with({{"UserName", Value(repeat("名", 20))}}), office, std::nullopt},
        {"name of 21", with({{"UserName", Value(repeat("名", 21))}}), office, TaxpayerDataFault{"E0024", 7}},
        {"name of 20 with a supplementary character", with({{"UserName", Value(repeat("名", 19) + "𠮷")}}), office,
         TaxpayerDataFault{"E0024", 7}},
        {"no number", with({{"UserNo", Value()}}), office, TaxpayerDataFault{"E0025", 8}},
        {"number of 15", with({{"UserNo", Value(repeat("1", 15))}}), office, TaxpayerDataFault{"E0026", 9}},
        {"number of 17", with({{"UserNo", Value(repeat("1", 17))}}), office, TaxpayerDataFault{"E0026", 9}},
        {"16 letters", with({{"UserNo", Value(repeat("x", 16))}}), office, std::nullopt},
        {"number given as a number", with({{"UserNo", Value(std::int64_t{1234567890123456})}}), office, std::nullopt},
        {"unknown office", valid, std::nullopt, TaxpayerDataFault{"E0027", 10}},
        {"empty office name", valid, std::string(), TaxpayerDataFault{"E0027", 10}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkTaxpayerData(c.request, c.office), c.fault) << c.name;
    }
}

// identificationNumbers reads UserNo and TaxAccountantNo. With NouzeiSyomeiFlg at 1, as a string
// or an integer, it offers a choice that lists the non-empty numbers, the accountant's first, and
// shows none. Otherwise it shows the accountant's number when non-empty, else the user's; none()
// holds when no number is left.
TEST(PasswordLogin, NumberShownAndKindRecorded) {
    struct Case {
        const char* name;
        D request;
        std::string selected;
        bool choice;
        std::vector<std::string> list;
        std::string shown, kind;
        bool none = false;  // no number to log in with
    };
    const Case cases[] = {
        {"user only", {{"UserNo", Value("U1")}}, "", false, {}, "U1", "UserNo"},
        {"accountant given", {{"UserNo", Value("U1")}, {"TaxAccountantNo", Value("T1")}}, "", false, {}, "T1",
         "TaxAccountantNo"},
        {"empty accountant", {{"UserNo", Value("U1")}, {"TaxAccountantNo", Value("")}}, "", false, {}, "U1", "UserNo"},
        {"flag 0", {{"NouzeiSyomeiFlg", Value("0")}, {"UserNo", Value("U1")}}, "", false, {}, "U1", "UserNo"},
        {"flag empty", {{"NouzeiSyomeiFlg", Value("")}, {"UserNo", Value("U1")}}, "", false, {}, "U1", "UserNo"},
        {"choice, first", {{"NouzeiSyomeiFlg", Value("1")}, {"UserNo", Value("U1")}, {"TaxAccountantNo", Value("T1")}},
         "T1", true, {"T1", "U1"}, "", "TaxAccountantNo"},
        {"choice, second", {{"NouzeiSyomeiFlg", Value(1)}, {"UserNo", Value("U1")}, {"TaxAccountantNo", Value("T1")}},
         "U1", true, {"T1", "U1"}, "", "UserNo"},
        {"choice of two equal numbers", {{"NouzeiSyomeiFlg", Value("1")}, {"UserNo", Value("X")},
         {"TaxAccountantNo", Value("X")}}, "X", true, {"X", "X"}, "", "TaxAccountantNo"},
        // A choice offers only the numbers the request carries.
        {"choice without the accountant", {{"NouzeiSyomeiFlg", Value("1")}, {"UserNo", Value("U1")}}, "U1", true,
         {"U1"}, "", "UserNo"},
        {"choice with an empty accountant", {{"NouzeiSyomeiFlg", Value("1")}, {"UserNo", Value("U1")},
         {"TaxAccountantNo", Value("")}}, "U1", true, {"U1"}, "", "UserNo"},
        {"choice without the user", {{"NouzeiSyomeiFlg", Value("1")}, {"TaxAccountantNo", Value("T1")}}, "T1", true,
         {"T1"}, "", "TaxAccountantNo"},
        {"choice of none", {{"NouzeiSyomeiFlg", Value("1")}, {"UserNo", Value("")}}, "", true, {}, "", "", true},
        {"no number", {}, "", false, {}, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IdentificationNumbers n = identificationNumbers(c.request);
        EXPECT_EQ(n.choice, c.choice);
        EXPECT_EQ(n.list, c.list);
        EXPECT_EQ(n.shown, c.shown);
        EXPECT_EQ(n.none(), c.none);
        if (!c.none) {
            // identificationKind names the field the selected number came from and tries
            // TaxAccountantNo first, so two equal numbers count as the accountant's.
            EXPECT_EQ(identificationKind(c.request, c.selected), c.kind);
        }
    }
}

// ---- the strings table against the code ----

// Message keys named as literals in Torvane's sources.
std::set<std::string> keysInSources() {
    // Matches a double-quoted literal whose whole content is one key shape and captures it without
    // the quotes, so a key inside a longer string is not picked up. AttentionLabel\w* also matches
    // the bare prefix "AttentionLabel_", which is removed below.
    static const std::regex literal(
        R"re("((?:E|I|Q)\d{4}(?:_\d)?|TA-EM|UNKNOWN_ERROR(?:_MESSAGE_VIEW)?|AlertTitleErr|AppTitleLabel|Button(?:Ok|Cancel)|)re"
        R"re(WindowTitle_\w+|DescriptionLabel_\w+|AttentionLabel\w*|Label\w*|CheckBox\w+|Help\w+|UserIdentificationNo)")re");
    std::set<std::string> keys;
    // Scans every .cpp and .h file under Torvane in the source tree, reading each one whole; the
    // set folds a key found in several files into one.
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(NORVO_SOURCE_DIR) + "/Torvane")) {
        const auto ext = e.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(e.path());
        std::stringstream s;
        s << in.rdbuf();
        const std::string text = s.str();
        for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it) {
            keys.insert((*it)[1].str());
        }
    }
    return keys;
}

// The table is read as a property list and must be a dictionary. The keys checked are the literals
// found in the sources plus those composed or numbered below, and each must map to a non-empty
// string.
TEST(StringsTable, HoldsEveryKeyTheCodeAsksFor) {
    auto v = platform::plist::readFile(std::string(NORVO_SOURCE_DIR) + "/Torvane/Resources/Localizable.strings");
    ASSERT_TRUE(v && v->isDictionary());
    const D& table = v->dictionary();
    std::set<std::string> keys = keysInSources();
    // Keys the screens compose from their suffix.
    for (int n = 1; n <= 6; ++n) {
        const std::string suffix = "MacOpr0" + std::to_string(n);
        keys.insert("WindowTitle_" + suffix);
        keys.insert("DescriptionLabel_" + suffix);
    }
    // The bare prefixes are not keys; erase does nothing for one the scan did not find.
    keys.erase("WindowTitle_");
    keys.erase("DescriptionLabel_");
    keys.erase("AttentionLabel_");
    keys.insert({"AttentionLabel_MacOpr01", "AttentionLabel_MacOpr02"});
    // Every key the screens, the driver, the composer and the dispatch use.
    for (int n = 1; n <= 38; ++n) {
        char k[8];
        std::snprintf(k, sizeof k, "E%04d", n);
        keys.insert(k);
    }
    // I0001 to I0037, skipping I0013, whose variants I0013_1 and I0013_2 are added below, and
    // I0036.
    for (int n = 1; n <= 37; ++n) {
        if (n == 13 || n == 36) continue;
        char k[8];
        std::snprintf(k, sizeof k, "I%04d", n);
        keys.insert(k);
    }
    keys.insert({"I0013_1", "I0013_2", "Q0001", "Q0002", "TA-EM", "UNKNOWN_ERROR"});
    // The fixed inserts alone give 93 distinct keys: 38 E, 35 I, 12 composed, 2 attention labels
    // and 6 named. So at least 17 keys outside these must come from the sources, which shows that
    // the scan found literals.
    EXPECT_GE(keys.size(), 110u);
    // ASSERT stops at the first missing key, so a later missing key shows only once this one is
    // added.
    for (const std::string& key : keys) {
        auto it = table.find(key);
        ASSERT_NE(it, table.end()) << key;
        EXPECT_TRUE(it->second.isString() && !it->second.string().empty()) << key;
    }
    // The formats the dispatch fills in.
    EXPECT_NE(table.at("TA-EM").string().find("%d"), std::string::npos);
    EXPECT_NE(table.at("I0013_2").string().find("%@"), std::string::npos);
}

}  // namespace
