#pragma once
// Harlune's launch URL "Harlune://<function>?uid=<uid>&requestId=<id>", read by our own parser: the host keeps
// its case, the query is taken as written (no percent-decoding).

#include <optional>
#include <string>
#include <string_view>

namespace harlune {

struct LaunchUrl {
    std::string host;   // the function name
    std::string query;  // without '?', up to '#'
};

// nullopt for anything but a "harlune" URL (scheme compared without case) with an authority part,
// for control characters, spaces and non-ASCII bytes, and for texts longer than 4096 bytes.
std::optional<LaunchUrl> parseLaunchUrl(std::string_view text);

// The uid of a query: split at '='; exactly two parts whose first is "uid" give the second,
// anything else the empty string.
std::string uidOfQuery(std::string_view query);

// A query "uid=<uid>" followed by the host's own parameters "&<key>=<value>": "requestId", the
// id of the request in the uid's store. Other keys are ignored.
struct LaunchQuery {
    std::string uid;                       // uidOfQuery of the part before the first '&'
    std::optional<std::string> requestId;  // absent when the query has none
    bool valid = true;                     // false for a parameter without '=', or an empty or second id
};
LaunchQuery parseLaunchQuery(std::string_view query);

}  // namespace harlune
