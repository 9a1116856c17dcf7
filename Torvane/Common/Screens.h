#pragma once
// Makers of the screens the run shows: the first screen, the retry screens of failure pages and
// the procedure drivers. Tests replace single makers.

#include <cstdint>
#include <functional>
#include <memory>

#include "ViewController.h"

namespace torvane {

struct Screens {
    std::function<std::shared_ptr<ViewController>()> signedCertLogin;
    std::function<std::shared_ptr<ViewController>()> userCertLogin;
    std::function<std::shared_ptr<ViewController>()> inputPassword;
    std::function<std::shared_ptr<ViewController>()> changePassword;
    std::function<std::shared_ptr<ViewController>()> authNumRegister;
    // A procedure driver of the given process type.
    std::function<std::shared_ptr<ViewController>(std::int64_t processType)> processing;

    static Screens standard();
};

}  // namespace torvane
