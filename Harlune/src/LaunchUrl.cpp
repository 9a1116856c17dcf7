#include "harlune/LaunchUrl.h"

#include <vector>

namespace harlune {

namespace {

constexpr std::size_t kMaxLength = 4096;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<LaunchUrl> parseLaunchUrl(std::string_view text) {
    if (text.size() > kMaxLength) return std::nullopt;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f) return std::nullopt;
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos || !equalsNoCase(text.substr(0, colon), "harlune")) return std::nullopt;
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    LaunchUrl url;
    auto hostEnd = rest.find_first_of("/?");
    url.host = std::string(rest.substr(0, hostEnd));
    if (hostEnd != std::string_view::npos) {
        auto q = rest.find('?', hostEnd);
        if (q != std::string_view::npos) url.query = std::string(rest.substr(q + 1));
    }
    return url;
}

std::string uidOfQuery(std::string_view query) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto eq = query.find('=', start);
        parts.push_back(query.substr(start, eq == std::string_view::npos ? std::string_view::npos : eq - start));
        if (eq == std::string_view::npos) break;
        start = eq + 1;
    }
    if (parts.size() == 2 && parts[0] == "uid") return std::string(parts[1]);
    return {};
}

LaunchQuery parseLaunchQuery(std::string_view query) {
    LaunchQuery out;
    auto amp = query.find('&');
    out.uid = uidOfQuery(query.substr(0, amp));
    while (amp != std::string_view::npos) {
        query.remove_prefix(amp + 1);
        amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) {
            out.valid = false;
            continue;
        }
        if (pair.substr(0, eq) != "requestId") continue;
        const std::string_view id = pair.substr(eq + 1);
        if (out.requestId || id.empty()) out.valid = false;
        out.requestId = std::string(id);
    }
    return out;
}

}  // namespace harlune
