#pragma once
// The platform's error record: a domain text, a code and a detail dictionary.

#include <cstdint>
#include <string>

#include "platform/Value.h"

namespace platform {

struct Error {
    std::string domain;
    std::int64_t code = 0;
    Value::Dictionary detail;

    bool operator==(const Error&) const = default;
};

}  // namespace platform
