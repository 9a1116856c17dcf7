#pragma once
// Long texts taken out of a document before a parser sees it: each run of characters that stand
// for themselves gets a short placeholder, and the text takes the placeholder's place in the
// parsed value. A placeholder is trusted only where it ends up as a whole string value, once.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace platform {

class LongTextCut {
public:
    // The document with the runs [begin, end) (in order, not overlapping) replaced; false when
    // the document already holds the random tag of the placeholders.
    bool cut(std::string_view document, const std::vector<std::pair<std::size_t, std::size_t>>& runs,
             std::string& shorter);

    // Puts the texts back into `value` (empty texts with `keepTexts` false). The text of cut
    // `taken->first` is left for the caller, who finds its place in `taken->second`. False when
    // a placeholder is not a whole string value, stands twice or in a key, or is missing.
    bool restore(Value& value, bool keepTexts, std::pair<std::size_t, Value*>* taken = nullptr);

    const std::vector<std::string_view>& texts() const { return texts_; }

private:
    bool restoreIn(Value& value, bool keepTexts, std::pair<std::size_t, Value*>* taken);
    std::string placeholder(std::size_t i) const { return tag_ + std::to_string(i) + "."; }

    std::string tag_;
    std::vector<std::string_view> texts_;
    std::vector<bool> placed_;
};

}  // namespace platform
