#pragma once
// The four statutory-report CSV functions ("HSCsv…"): each hands the page's values to the CSV
// library and puts its answer into the frame. Files that pass a check stay loaded inside the
// library between requests.

#include <string>

#include "harlune/AppDelegate.h"
#include "harlune/HandlerFrame.h"
#include "stavik/FileDialogs.h"

namespace harlune {

class Tabrix {
public:
    explicit Tabrix(stavik::FileDialogs& dialogs) : dialogs_(dialogs) {}

    void hsCsvCheck(HandlerFrame& f);
    void hsCsvConv(HandlerFrame& f);
    void hsCsvClear(HandlerFrame& f);
    void hsCsvWrite(HandlerFrame& f);

    // The decimal integer a text begins with (after blanks, with a sign); 0 for anything else.
    static long leadingLong(const std::string& text);

    // Plugs the four handlers into the dispatcher; "HSCsvWrite" asks for its path with `dialogs`.
    static void registerHandlers(AppDelegate& delegate, stavik::FileDialogs& dialogs);

private:
    stavik::FileDialogs& dialogs_;
};

}  // namespace harlune
