#pragma once
// The encoding named by the XML declaration at the start of a document's text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// Where the declaration's encoding value stands in a text.
struct EncodingSpan {
    std::size_t offset;
    std::size_t length;
};

// The span of the encoding value in the XML declaration at the start of `text` (after a UTF-8
// byte-order mark); nullopt without a declaration or without an encoding in it.
std::optional<EncodingSpan> encodingSpan(std::string_view text);

// That value as a name.
std::optional<std::string> declaredEncoding(std::string_view text);

}  // namespace NORVO_LIB_NS
