#pragma once
// Text helpers: UTF-8 validation, UTF-16 positions, the platform's trimming sets, strict CP932,
// numbers read alike in every locale.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace platform::text {

bool isValidUtf8(std::string_view s);

// Appends the UTF-8 bytes of code point `cp` (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

// UTF-8 <-> UTF-16. Invalid UTF-8 gives nullopt; an unpaired surrogate gives nullopt.
std::optional<std::u16string> toUtf16(std::string_view utf8);
std::optional<std::string> fromUtf16(std::u16string_view utf16);

// Length in UTF-16 units (the platform's text length). Invalid UTF-8 counts each bad byte as one unit.
std::size_t utf16Length(std::string_view utf8);

// The text at UTF-16 units [location, location + length). A bound that falls inside a surrogate
// pair is widened to take the whole character. nullopt when the range lies outside the text.
std::optional<std::string> utf16Substring(std::string_view utf8, std::size_t location, std::size_t length);

// Trimming sets: white space (Unicode Zs and tab), and white space with newlines
// (adds U+000A-U+000D, U+0085, U+2028, U+2029). U+3000 is in both.
std::string trimWhitespace(std::string_view utf8);
std::string trimWhitespaceAndNewlines(std::string_view utf8);
bool isWhitespace(char32_t c);
bool isWhitespaceOrNewline(char32_t c);

// `text` with every occurrence of `target` (left to right, not overlapping) replaced by
// `replacement`, built in one pass into a new string. An empty target changes nothing.
std::string replacingOccurrences(std::string_view text, std::string_view target, std::string_view replacement);

// Strict CP932 (Windows-31J). An invalid or truncated byte sequence, or a character CP932 cannot
// hold, gives nullopt; `errorOffset`, when given, receives the byte offset of the fault.
std::optional<std::string> decodeCp932(std::string_view bytes, std::size_t* errorOffset = nullptr);
std::optional<std::string> encodeCp932(std::string_view utf8, std::size_t* errorOffset = nullptr);

// `text` fit for one line of a message: control characters (C0, DEL, C1), bytes that are not
// UTF-8 and the backslash itself escaped (\n, \t, \x1b, \\); other UTF-8 text kept.
std::string escapedForLine(std::string_view text);

// std::strtod as it reads in the C locale ("." the decimal point; "inf", "nan" and hexadecimal
// forms too), whatever locale the process has set: LC_NUMERIC never changes what a number reads.
double strtodC(const char* text, char** end);

// Base64 (standard alphabet, padded). Decoding refuses bad characters and bad padding;
// with `ignoreWhitespace`, white space and newlines between characters are skipped.
std::string base64Encode(const Bytes& data);
std::string base64Encode(std::string_view data);
std::optional<Bytes> base64Decode(std::string_view text, bool ignoreWhitespace = false);

}  // namespace platform::text
