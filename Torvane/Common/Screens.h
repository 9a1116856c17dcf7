#pragma once
// Makers of the screens the run frame shows first. Screens whose own controller is not part of
// this build appear as an empty page under their class name.

#include <cstdint>
#include <functional>
#include <memory>

#include "ViewController.h"

namespace torvane {

struct Screens {
    std::function<std::shared_ptr<ViewController>()> signedCertLogin;
    std::function<std::shared_ptr<ViewController>()> userCertLogin;
    std::function<std::shared_ptr<ViewController>()> inputPassword;
    // A procedure driver of the given process type.
    std::function<std::shared_ptr<ViewController>(std::int64_t processType)> processing;

    static Screens standard();
};

}  // namespace torvane
