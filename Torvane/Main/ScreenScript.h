#pragma once
// A test-only driver of the screens: when a screen of the next scripted class appears, its steps
// run on the main thread: type a text into a named field, choose an entry of a named list, press
// a named button. The values typed are never printed or logged.
//
// The script is a JSON array of {"screen": class name, "steps": [step, ...]}, where a step is
// {"type": field, "text": text}, {"select": list, "index": n} or {"press": button}.

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "ViewController.h"
#include "platform/Value.h"

namespace torvane {

class ScreenScript {
public:
    // nullopt when the file is missing, too large or not such a script.
    static std::optional<ScreenScript> fromFile(const std::string& path);
    explicit ScreenScript(platform::Value::Array entries);

    // Called each time a screen has appeared; runs the next entry when it names this screen.
    void screenShown(const std::shared_ptr<ViewController>& screen);
    std::size_t remaining() const { return entries_.size(); }

private:
    std::deque<platform::Value> entries_;
};

}  // namespace torvane
