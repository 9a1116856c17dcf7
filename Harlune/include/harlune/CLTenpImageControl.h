#pragma once
// The six attachment functions ("Tenpu…"): each hands the page's parameter dictionaries to the
// attachment library, runs one operation and puts its answer into the frame.

#include <string>

#include "harlune/AppDelegate.h"
#include "harlune/HandlerFrame.h"
#include "platform/Value.h"

namespace pictrel {
class CLITenpuImageControl;
}

namespace harlune {

class CLTenpImageControl {
public:
    void tenpuFileCheck(HandlerFrame& f);
    void tenpuPDFCheck(HandlerFrame& f);
    void tenpuBase64Decode(HandlerFrame& f);
    void tenpuViewImage(HandlerFrame& f);
    void tenpuCreateTenpuImageXTX(HandlerFrame& f);
    void tenpuFileReadOnMemory(HandlerFrame& f);

    // setInputParameter with the dictionary's "key", "value" and "type"; a missing dictionary or
    // entry gives "E_FAIL".
    static std::string setTenpuInputParameter(pictrel::CLITenpuImageControl& control, const platform::Value& data);

    // Plugs the six handlers into the dispatcher.
    static void registerHandlers(AppDelegate& delegate);
};

}  // namespace harlune
