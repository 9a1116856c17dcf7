/*
 * Fills each maker with a lambda that builds a new default screen on every call. `processing`
 * forwards its process type to the ProcessingViewController constructor, so one maker serves every
 * driver type.
 */
#include "Screens.h"

#include "AuthNumRegisterViewController.h"
#include "ChangePasswordViewController.h"
#include "InputPasswordViewController.h"
#include "ProcessingViewController.h"
#include "SignedCertLoginViewController.h"
#include "UserCertLoginViewController.h"

namespace torvane {

Screens Screens::standard() {
    Screens s;
    s.signedCertLogin = [] { return std::make_shared<SignedCertLoginViewController>(); };
    s.userCertLogin = [] { return std::make_shared<UserCertLoginViewController>(); };
    s.inputPassword = [] { return std::make_shared<InputPasswordViewController>(); };
    s.changePassword = [] { return std::make_shared<ChangePasswordViewController>(); };
    s.authNumRegister = [] { return std::make_shared<AuthNumRegisterViewController>(); };
    s.processing = [](std::int64_t type) { return std::make_shared<ProcessingViewController>(type); };
    return s;
}

}  // namespace torvane
