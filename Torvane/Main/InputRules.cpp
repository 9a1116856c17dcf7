/*
 * Implements the input checks of the login and registration screens. Each check tests its rules in
 * a fixed order and returns the first failing rule number, with 0 meaning the input passes. The
 * matching RuleKey function maps that number to a message key by position. Lengths are counted in
 * UTF-16 units, and patterns are ICU regexes searched anywhere in the text. The same module also
 * holds the card error tables, the taxpayer data checks and how identification numbers are read
 * from a request dictionary.
 */
#include "InputRules.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

#include "platform/Text.h"

namespace torvane::rules {

using platform::Value;

namespace {

std::size_t length(std::string_view s) { return platform::text::utf16Length(s); }

constexpr std::u16string_view kNotAsciiAlphanumeric = u"[^a-zA-Z0-9]";
constexpr std::u16string_view kNotAsciiDigit = u"[^0-9]";

// 1-based: n = 2 in {"I0015", "I0016", "I0034"} gives "I0016". 0, a negative n or an n past the
// end gives nullopt.
std::optional<std::string> keyOf(std::int64_t n, std::initializer_list<const char*> keys) {
    if (n < 1 || n > static_cast<std::int64_t>(keys.size())) return std::nullopt;
    return std::string(keys.begin()[n - 1]);
}

const Value& lookup(const Value::Dictionary& d, const std::string& key) {
    // Returned by reference, so a static null value serves every missing key without a dangling
    // reference.
    static const Value none;
    auto it = d.find(key);
    return it == d.end() ? none : it->second;
}
// A request value as text; a missing key is the empty text.
std::string textOf(const Value::Dictionary& d, const std::string& key) {
    const Value& v = lookup(d, key);
    return v.isNull() ? std::string() : v.stringValue();
}

}  // namespace

// A negated class, so a match means the name holds a character outside the set.
const std::u16string kNameCharactersPattern =
    u"[^ｱ-ﾝA-Z0-9ｦｶﾞｷﾞｸﾞｹﾞｺﾞｻﾞｼﾞｽﾞｾﾞｿﾞﾀﾞﾁﾞﾂﾞﾃﾞﾄﾞﾊﾞﾋﾞﾌﾞﾍﾞﾎﾞﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ ﾞ ﾟ¥,.\\-\\/()｢｣ ]";

// Compiles the pattern on every call and searches from index 0. Nullopt means ICU failed to
// compile or to match.
std::optional<bool> findsMatch(std::u16string_view pattern, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString p(false, pattern.data(), static_cast<int32_t>(pattern.size()));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(p, 0, status));
    if (U_FAILURE(status) || !compiled) return std::nullopt;
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return std::nullopt;
    const bool found = matcher->find(0, status);
    if (U_FAILURE(status)) return std::nullopt;
    return found;
}

std::vector<std::u16string> allPatterns() {
    return {std::u16string(kNotAsciiAlphanumeric), std::u16string(kNotAsciiDigit),
            std::u16string(kCompositionPattern), std::u16string(kForbiddenAccountCharacters),
            kNameCharactersPattern};
}

bool holdsForbidden(std::u16string_view pattern, std::string_view text) {
    // A failure counts as forbidden, and in meetsRequired it counts as not met, so either way an
    // ICU failure rejects the input.
    return findsMatch(pattern, text).value_or(true);
}

bool meetsRequired(std::u16string_view pattern, std::string_view text) {
    return findsMatch(pattern, text).value_or(false);
}

// ---- signing-certificate password ----

std::int64_t signedCertPasswordCheck(std::string_view password) {
    // Checked before the length, so "abc-12345" gives 1. "abc" gives 2, and the empty text matches
    // nothing and gives 3.
    if (holdsForbidden(kNotAsciiAlphanumeric, password)) return 1;
    const std::size_t n = length(password);
    if (n != 0 && (n < 6 || n > 16)) return 2;
    if (n == 0) return 3;
    return 0;
}

std::optional<std::string> signedCertRuleKey(std::int64_t rule) { return keyOf(rule, {"I0015", "I0016", "I0034"}); }

// ---- card PIN ----

std::int64_t userCertPinCheck(std::string_view pin) {
    const std::size_t n = length(pin);
    // The length comes first: "12a" gives 2 and "12a4" gives 1.
    if (n != 4 && n != 0) return 2;
    // Only ASCII digits: a digit of another script would reach the card and spend a try.
    if (holdsForbidden(kNotAsciiDigit, pin)) return 1;
    if (n == 0) return 3;
    return 0;
}

std::optional<std::string> userCertRuleKey(std::int64_t rule) { return keyOf(rule, {"I0017", "I0018", "I0034"}); }

// ---- card errors ----

CardMessage cardErrorMessage(CardScreen screen, std::int64_t code) {
    const bool sign = screen == CardScreen::SignedCert;
    // 0x32 and 0xA0 ask for a reconnection. 0xA0 and 0xA4 have different keys per screen, and
    // other codes get no key.
    switch (code) {
    case 0x06: return {"E0008", 1, false};
    case 0x32: return {"E0001", 3, true};
    case 0xA0: return {sign ? "E0006" : "E0004", 0, true};
    case 0xA4: return {sign ? "E0007" : "E0005", 0, false};
    case 0xE0: return {"E0001", 2, false};
    case 0xE1: return {"E0002", 4, false};
    default: return {};
    }
}

// Equals the 0xA4 key of the same screen, so createAlertMessage can recognize the locked text.
std::string lockedKey(CardScreen screen) { return screen == CardScreen::SignedCert ? "E0007" : "E0005"; }

// ---- account password ----

std::int64_t accountPasswordCheck(std::string_view password) {
    const std::size_t n = length(password);
    // Rules apply in order: length, composition, forbidden characters, then empty. A 7-unit
    // password gives 1 before any character check.
    if (n != 0 && (n < 8 || n > 50)) return 1;
    if (n != 0 && !meetsRequired(kCompositionPattern, password)) return 2;
    if (n != 0 && holdsForbidden(kForbiddenAccountCharacters, password)) return 3;
    if (n == 0) return 4;
    return 0;
}

std::optional<std::string> accountPasswordRuleKey(std::int64_t rule) {
    return keyOf(rule, {"I0019", "I0022", "I0025", "I0034"});
}

// ---- password change ----

FieldCheck changePasswordCheck(std::string_view current, std::string_view updated, std::string_view repeated) {
    const std::size_t c = length(current), u = length(updated);
    auto badLength = [](std::size_t n) { return n != 0 && (n < 8 || n > 50); };
    if (badLength(c)) return {1, 1};
    if (badLength(u)) return {2, 2};
    if (c != 0 && !meetsRequired(kCompositionPattern, current)) return {3, 1};
    if (u != 0 && !meetsRequired(kCompositionPattern, updated)) return {4, 2};
    if (c != 0 && holdsForbidden(kForbiddenAccountCharacters, current)) return {5, 1};
    if (u != 0 && holdsForbidden(kForbiddenAccountCharacters, updated)) return {6, 2};
    // Compares the raw bytes. The repeated entry is checked only when an updated one was typed.
    if (c != 0 && updated == current) return {7, 2};
    if (u != 0 && repeated != updated) return {8, 2};
    if (c == 0) return {9, 1};
    if (u == 0) return {9, 2};
    return {};
}

std::optional<std::string> changePasswordRuleKey(std::int64_t code) {
    return keyOf(code, {"I0020", "I0021", "I0023", "I0024", "I0026", "I0027", "I0028", "I0029", "I0034"});
}

// ---- number registration ----

FieldCheck authNumRegisterCheck(std::string_view number, std::string_view name) {
    const std::size_t n = length(number), m = length(name);
    // The number must be 6 ASCII digits and the name at most 24 units. Empty fields are reported
    // last, number before name.
    if (n != 6 && n != 0) return {1, 1};
    if (n != 0 && holdsForbidden(kNotAsciiDigit, number)) return {2, 1};
    if (m > 24) return {3, 2};
    if (m != 0 && holdsForbidden(kNameCharactersPattern, name)) return {4, 2};
    if (n == 0) return {5, 1};
    if (m == 0) return {5, 2};
    return {};
}

std::optional<std::string> authNumRegisterRuleKey(std::int64_t code) {
    return keyOf(code, {"I0031", "I0030", "I0032", "I0033", "I0034"});
}

// ---- taxpayer data ----

std::optional<TaxpayerDataFault> checkTaxpayerData(const Value::Dictionary& request,
                                                   const std::optional<std::string>& officeName) {
    // A missing key reads as empty, so it fails the same way as an empty value. Only UserLocation2
    // may be empty.
    const std::string location1 = textOf(request, "UserLocation1");
    const std::string location2 = textOf(request, "UserLocation2");
    const std::string name = textOf(request, "UserName");
    const std::string number = textOf(request, "UserNo");
    if (location1.empty()) return TaxpayerDataFault{"E0021", 3};
    if (length(location1) > 28) return TaxpayerDataFault{"E0022", 4};
    if (!location2.empty() && length(location2) > 28) return TaxpayerDataFault{"E0022", 5};
    if (name.empty()) return TaxpayerDataFault{"E0023", 6};
    if (length(name) > 20) return TaxpayerDataFault{"E0024", 7};
    if (number.empty()) return TaxpayerDataFault{"E0025", 8};
    if (length(number) != 16) return TaxpayerDataFault{"E0026", 9};
    if (!officeName || officeName->empty()) return TaxpayerDataFault{"E0027", 10};
    return std::nullopt;
}

CardMessage taxpayerCardMessage(std::int64_t code) {
    // Unlike cardErrorMessage, 0x32 asks for no reconnection here, and 0xA0 and 0xA4 get no key.
    switch (code) {
    case 0x06: return {"E0008", 1, false};
    // A missing card is told as the other card screens tell it.
    case 0xE0: return {"E0001", 2, false};
    case 0x32: return {"E0001", 3, false};
    case 0xE1: return {"E0002", 4, false};
    default: return {};
    }
}

// ---- password login ----

IdentificationNumbers identificationNumbers(const Value::Dictionary& request) {
    IdentificationNumbers out;
    const std::string accountant = textOf(request, "TaxAccountantNo");
    const std::string user = textOf(request, "UserNo");
    // With the flag set to 1, the user picks from the non-empty numbers, accountant first.
    // Otherwise the accountant number is shown when present, else the user number.
    out.choice = lookup(request, "NouzeiSyomeiFlg").integerValue() == 1;
    if (out.choice) {
        for (const std::string* n : {&accountant, &user})
            if (!n->empty()) out.list.push_back(*n);
    } else {
        out.shown = accountant.empty() ? user : accountant;
    }
    return out;
}

std::string identificationKind(const Value::Dictionary& request, const std::string& selectedTitle) {
    const std::string accountant = textOf(request, "TaxAccountantNo");
    // With the choice, the picked title decides the kind. Without it, this follows the same
    // preference as identificationNumbers: for example, an empty TaxAccountantNo gives "UserNo".
    if (lookup(request, "NouzeiSyomeiFlg").integerValue() == 1) {
        return accountant == selectedTitle ? "TaxAccountantNo" : "UserNo";
    }
    return accountant.empty() ? "UserNo" : "TaxAccountantNo";
}

}  // namespace torvane::rules
