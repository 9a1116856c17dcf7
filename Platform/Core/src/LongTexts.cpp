#include "platform/LongTexts.h"

#include <algorithm>
#include <random>

namespace platform {

bool LongTextCut::cut(std::string_view document, const std::vector<std::pair<std::size_t, std::size_t>>& runs,
                      std::string& shorter) {
    static const char hex[] = "0123456789abcdef";
    std::random_device random;
    tag_ = "norvo-long-text-";
    for (int i = 0; i < 16; ++i) tag_ += hex[random() & 15];
    tag_ += "-";
    if (document.find(tag_) != std::string_view::npos) return false;
    shorter.clear();
    texts_.clear();
    std::size_t from = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        shorter.append(document.substr(from, runs[i].first - from)).append(placeholder(i));
        texts_.push_back(document.substr(runs[i].first, runs[i].second - runs[i].first));
        from = runs[i].second;
    }
    shorter.append(document.substr(from));
    placed_.assign(runs.size(), false);
    return true;
}

bool LongTextCut::restore(Value& value, bool keepTexts, std::pair<std::size_t, Value*>* taken) {
    return restoreIn(value, keepTexts, taken) && std::find(placed_.begin(), placed_.end(), false) == placed_.end();
}

bool LongTextCut::restoreIn(Value& v, bool keepTexts, std::pair<std::size_t, Value*>* taken) {
    if (v.isString()) {
        const std::string& s = v.string();
        if (s.find(tag_) == std::string::npos) return true;
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            if (s != placeholder(i)) continue;
            if (placed_[i]) return false;
            placed_[i] = true;
            if (taken && taken->first == i) {
                taken->second = &v;
            } else {
                v = Value(keepTexts ? std::string(texts_[i]) : std::string());
            }
            return true;
        }
        return false;
    }
    if (v.isArray()) {
        for (auto& item : v.array()) {
            if (!restoreIn(item, keepTexts, taken)) return false;
        }
    } else if (v.isDictionary()) {
        for (auto& [key, item] : v.dictionary()) {
            if (key.find(tag_) != std::string::npos || !restoreIn(item, keepTexts, taken)) return false;
        }
    }
    return true;
}

}  // namespace platform
