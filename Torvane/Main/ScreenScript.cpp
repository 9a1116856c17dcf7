#include "ScreenScript.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include "Dispatch.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Log.h"

namespace torvane {

using platform::Value;

namespace {

constexpr std::size_t kMaxScriptSize = 1 << 20;

// Runs one step on `root`; false when the step names no such control. Logs names, never texts.
bool runStep(QWidget* root, const Value& step) {
    if (!step.isDictionary()) return false;
    if (step.contains("type")) {
        auto* field = root->findChild<QLineEdit*>(QString::fromStdString(step["type"].stringValue()));
        if (!field) return false;
        field->setText(QString::fromStdString(step["text"].stringValue()));
        return true;
    }
    if (step.contains("select")) {
        auto* list = root->findChild<QComboBox*>(QString::fromStdString(step["select"].stringValue()));
        if (!list) return false;
        list->setCurrentIndex(static_cast<int>(step["index"].integerValue()));
        return true;
    }
    if (step.contains("press")) {
        auto* button = root->findChild<QAbstractButton*>(QString::fromStdString(step["press"].stringValue()));
        if (!button) return false;
        button->click();
        return true;
    }
    return false;
}

}  // namespace

std::optional<ScreenScript> ScreenScript::fromFile(const std::string& path) {
    std::string reason;
    auto text = platform::files::readRegularFile(path, kMaxScriptSize, &reason);
    if (!text) {
        NORVO_LOGF("screen script not read: %s", reason.c_str());
        return std::nullopt;
    }
    auto parsed = platform::json::parse(*text);
    if (!parsed || !parsed->isArray()) {
        NORVO_LOG("screen script not read: not a list");
        return std::nullopt;
    }
    return ScreenScript(parsed->array());
}

ScreenScript::ScreenScript(Value::Array entries) : entries_(entries.begin(), entries.end()) {}

void ScreenScript::screenShown(const std::shared_ptr<ViewController>& screen) {
    if (!screen || entries_.empty()) return;
    const Value& next = entries_.front();
    if (!next.isDictionary() || next["screen"].stringValue() != screen->className()) return;
    Value::Array steps = next["steps"].isArray() ? next["steps"].array() : Value::Array{};
    entries_.pop_front();
    // After the appearance has finished, on a later turn of the main thread.
    Dispatch::main([weak = std::weak_ptr<ViewController>(screen), steps = std::move(steps)] {
        auto s = weak.lock();
        if (!s || !s->isViewLoaded()) return;
        for (const Value& step : steps) {
            if (!runStep(s->view(), step)) NORVO_LOGF("screen script: step %zu not run", static_cast<size_t>(&step - steps.data()));
        }
    });
}

}  // namespace torvane
