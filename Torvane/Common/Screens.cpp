#include "Screens.h"

namespace torvane {

Screens Screens::standard() {
    Screens s;
    s.signedCertLogin = [] { return std::make_shared<PendingViewController>("SignedCertLoginViewController"); };
    s.userCertLogin = [] { return std::make_shared<PendingViewController>("UserCertLoginViewController"); };
    s.inputPassword = [] { return std::make_shared<PendingViewController>("InputPasswordViewController"); };
    s.processing = [](std::int64_t) { return std::make_shared<PendingViewController>("ProcessingViewController"); };
    return s;
}

}  // namespace torvane
