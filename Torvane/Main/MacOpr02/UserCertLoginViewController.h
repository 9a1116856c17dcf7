#pragma once
// The card PIN screen (screen type 2): the four-digit PIN of the card's authentication
// certificate; a procedure driver of process type 1 logs in to the filing service with it.

#include "CardLoginViewController.h"

namespace torvane {

class UserCertLoginViewController : public CardLoginViewController {
public:
    static constexpr std::int64_t kScreenType = 2;
    UserCertLoginViewController()
        : CardLoginViewController(rules::CardScreen::UserCert, "MacOpr02", kScreenType, 1,
                                  "UserCertLoginPasswordKey") {}
    std::string className() const override { return "UserCertLoginViewController"; }
};

}  // namespace torvane
