#include "Screens.h"

#include "ProcessingViewController.h"

namespace torvane {

Screens Screens::standard() {
    Screens s;
    s.signedCertLogin = [] { return std::make_shared<PendingViewController>("SignedCertLoginViewController"); };
    s.userCertLogin = [] { return std::make_shared<PendingViewController>("UserCertLoginViewController"); };
    s.inputPassword = [] { return std::make_shared<PendingViewController>("InputPasswordViewController"); };
    s.changePassword = [] { return std::make_shared<PendingViewController>("ChangePasswordViewController"); };
    s.authNumRegister = [] { return std::make_shared<PendingViewController>("AuthNumRegisterViewController"); };
    s.processing = [](std::int64_t type) { return std::make_shared<ProcessingViewController>(type); };
    return s;
}

}  // namespace torvane
