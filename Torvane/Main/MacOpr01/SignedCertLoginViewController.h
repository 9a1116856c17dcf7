#pragma once
// The signing-certificate password screen (screen type 1): the password of the card's signing
// certificate; a procedure driver of process type 0 signs with the logged-in card.

#include "CardLoginViewController.h"

namespace torvane {

class SignedCertLoginViewController : public CardLoginViewController {
public:
    static constexpr std::int64_t kScreenType = 1;
    SignedCertLoginViewController()
        : CardLoginViewController(rules::CardScreen::SignedCert, "MacOpr01", kScreenType, 0,
                                  "SignedCertLoginPasswordKey") {}
    std::string className() const override { return "SignedCertLoginViewController"; }

protected:
    // A stored password comes back unless the screen is to start empty; that request is honoured once.
    bool mayRestore() const override;
    void afterRestore() override;
};

}  // namespace torvane
