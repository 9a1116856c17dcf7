#pragma once
// The card-face reader's exception: a signer exception whose error code is a message code
// ("HE10001E" to "HE10012E", "HE19999E").

#include "CLCSignerException.h"

namespace NORVO_LIB_NS {

class CLCSurfaceInfoException : public CLCSignerException {
public:
    using CLCSignerException::CLCSignerException;
    CLCSurfaceInfoException(const CLCSurfaceInfoException&) = default;
    CLCSurfaceInfoException& operator=(const CLCSurfaceInfoException&) = default;
    ~CLCSurfaceInfoException() override;
};

}  // namespace NORVO_LIB_NS
