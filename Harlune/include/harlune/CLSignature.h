#pragma once
// The signing functions of the page: choose a certificate on the IC card or in a PKCS#12 file,
// sign reports and certificate-registration documents, read the card face, release the signer.
// Every signer result becomes "S_OK" or "E_FAIL" with a message code of Harlune's own.

#include <optional>
#include <string>

#include "harlune/AppDelegate.h"
#include "harlune/HandlerFrame.h"

namespace sigrune {
class CLISignature;
}

namespace harlune {

class CLSignature {
public:
    // Plugs the six handlers into the dispatcher.
    static void registerHandlers(AppDelegate& delegate);

    // The process-wide signer, made on first use; it carries the chosen certificate from one
    // request to the next until "SignRelease".
    static sigrune::CLISignature& getSignatureInstance();

    void signSetCertificateICCard(HandlerFrame& frame);
    void signSetCertificateP12(HandlerFrame& frame);
    void signToReport(HandlerFrame& frame);
    void signToCertificateRegistration(HandlerFrame& frame);
    void signLoadInfomation(HandlerFrame& frame);
    // Runs without the store: "SignRelease" has no reply.
    void signRelease();

    // Signer result name to message code; `iccardFlg` tells a card PIN from a file password.
    static std::string convErrorCode(const std::optional<std::string>& result, bool iccardFlg);
    // Card-face code to message code; an absent code counts as "HE10001E".
    static std::string convertLoadErrorCode(const std::optional<std::string>& code);

private:
    void setCertificate(HandlerFrame& frame, bool icCard);
    void sign(HandlerFrame& frame, bool report);
};

}  // namespace harlune
