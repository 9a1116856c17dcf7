#pragma once
// The local rules of the input screens and their message tables, free of widgets. Texts are
// UTF-8; lengths count UTF-16 units; patterns are ICU regular expressions compiled with no
// options and searched over the whole text. A pattern that does not compile fails its rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

namespace torvane::rules {

// ---- patterns ----

// True when `pattern` finds a match in `text`; nullopt when the pattern does not compile.
std::optional<bool> findsMatch(std::u16string_view pattern, std::string_view text);
// Every pattern the screens use, for the test that each one compiles.
std::vector<std::u16string> allPatterns();

// A rule that fails when `pattern` matches; a pattern that does not compile counts as a match.
bool holdsForbidden(std::u16string_view pattern, std::string_view text);
// A rule that fails when `pattern` does not match; a pattern that does not compile counts as no match.
bool meetsRequired(std::u16string_view pattern, std::string_view text);

// ---- signing-certificate password ----

// 0, or 1 a character other than ASCII letters and digits, 2 a length outside 6-16, 3 empty.
std::int64_t signedCertPasswordCheck(std::string_view password);
// The message key of a rule number; nullopt outside 1-3.
std::optional<std::string> signedCertRuleKey(std::int64_t rule);

// ---- card PIN ----

// 0, or 2 a length other than 4, 1 a character other than ASCII 0-9, 3 empty (tested in that order).
std::int64_t userCertPinCheck(std::string_view pin);
std::optional<std::string> userCertRuleKey(std::int64_t rule);

// ---- a card error on the card screens ----

struct CardMessage {
    std::optional<std::string> key;  // nullopt: no text of its own
    std::int64_t pkcsErrorNo = 0;
    bool reconnect = false;          // the module must be opened again before the next login
};
enum class CardScreen { SignedCert, UserCert };
// Card error codes only; a code outside the table (rule numbers included) has no text.
CardMessage cardErrorMessage(CardScreen screen, std::int64_t code);
// The text that ends the run when an alert holds it: "E0007" or "E0005".
std::string lockedKey(CardScreen screen);

// ---- account password (password login) ----

inline constexpr std::u16string_view kCompositionPattern = u"(?=.*?[a-z])(?=.*?[0-9])[a-z0-9]";
inline constexpr std::u16string_view kForbiddenAccountCharacters = u"[^a-zA-Z0-9!/=\\+:#,@\\$\\-%._]";

// 0, or 1 length outside 8-50, 2 composition, 3 forbidden character, 4 empty.
std::int64_t accountPasswordCheck(std::string_view password);
std::optional<std::string> accountPasswordRuleKey(std::int64_t rule);

// ---- password change ----

struct FieldCheck {
    std::int64_t code = 0;
    std::int64_t returnFocus = 0;  // 1 or 2 on a failure; 0 when all pass
    bool operator==(const FieldCheck&) const = default;
};
FieldCheck changePasswordCheck(std::string_view current, std::string_view updated, std::string_view repeated);
std::optional<std::string> changePasswordRuleKey(std::int64_t code);

// ---- number registration ----

// Half-width katakana, capital letters, digits, the space and a few signs.
extern const std::u16string kNameCharactersPattern;
FieldCheck authNumRegisterCheck(std::string_view number, std::string_view name);
std::optional<std::string> authNumRegisterRuleKey(std::int64_t code);

// ---- taxpayer data ----

struct TaxpayerDataFault {
    std::string key;                // message key of the failed rule
    std::int32_t processName = 0;   // 3 to 10
    bool operator==(const TaxpayerDataFault&) const = default;
};
// The first request-data rule that fails; nullopt when all pass.
std::optional<TaxpayerDataFault> checkTaxpayerData(const platform::Value::Dictionary& request,
                                                   const std::optional<std::string>& officeName);
// The text of a failed opening of the signing module on the taxpayer data check screen.
CardMessage taxpayerCardMessage(std::int64_t code);

// ---- password login: the number to log in with ----

struct IdentificationNumbers {
    bool choice = false;            // "NouzeiSyomeiFlg" reads 1: the numbers offered in a list
    std::vector<std::string> list;  // the list's titles: "TaxAccountantNo", then "UserNo", each only when given
    std::string shown;              // the one number shown when there is no choice
    // The request carries no number to log in with.
    bool none() const { return choice ? list.empty() : shown.empty(); }
};
IdentificationNumbers identificationNumbers(const platform::Value::Dictionary& request);
// The kind ("TaxAccountantNo" or "UserNo") of the number chosen; `selectedTitle` is the list's selection.
std::string identificationKind(const platform::Value::Dictionary& request, const std::string& selectedTitle);

}  // namespace torvane::rules
