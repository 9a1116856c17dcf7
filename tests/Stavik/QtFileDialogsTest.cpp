#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "TempDir.h"
#include "gtest/gtest.h"
#include "stavik/CLFileRefer.h"
#include "stavik/QtFileDialogs.h"

namespace stavik::test {
namespace {

namespace fs = std::filesystem;

QApplication& app() {
    static int argc = 1;
    static char name[] = "QtFileDialogsTest";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication a(argc, argv);
    return a;
}

// Acts on the modal file dialog once it shows; gives up (rejecting it) after a bounded number of tries.
void whenDialogShows(std::function<void(QFileDialog&)> act) {
    auto* timer = new QTimer(&app());
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        } else if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no dialog shown";
            if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget())) w->reject();
        }
    });
    timer->start(10);
}

TEST(QtFileDialogs, OpenPanelAcceptAndCancel) {
    app();
    testsupport::TempDir dir;
    const std::string file = dir.file("申告 データ.csv");
    testsupport::writeFile(file, "a");
    QtFileDialogs dialogs;
    CLFileRefer refer(dialogs);

    QString shownDirectory;
    whenDialogShows([&](QFileDialog& d) {
        shownDirectory = d.directory().absolutePath();
        d.selectFile(QString::fromStdString(file));
        static_cast<QDialog&>(d).accept();
    });
    std::optional<std::string> path;
    EXPECT_EQ(refer.openFileDialog(dir.path().string(), std::vector<std::string>{"csv"}, &path), file);
    EXPECT_EQ(path, file);
    EXPECT_EQ(shownDirectory.toStdString(), dir.path().string());

    whenDialogShows([](QFileDialog& d) { d.reject(); });
    path.reset();
    EXPECT_EQ(refer.openFileDialog(std::nullopt, std::nullopt, &path), "S_FALSE");
    EXPECT_FALSE(path);
}

TEST(QtFileDialogs, SavePanelAcceptAndCancel) {
    app();
    testsupport::TempDir dir;
    QtFileDialogs dialogs;
    CLFileRefer refer(dialogs);
    QString title;
    whenDialogShows([&](QFileDialog& d) {
        title = d.windowTitle();
        d.setDirectory(QString::fromStdString(dir.path().string()));
        d.selectFile(QStringLiteral("出力.csv"));
        static_cast<QDialog&>(d).accept();
    });
    EXPECT_EQ(refer.openSaveFileDialog(std::string("出力.csv")), dir.file("出力.csv"));
    EXPECT_EQ(title.toStdString(), "名前を付けて保存");
    EXPECT_FALSE(fs::exists(dir.file("出力.csv")));

    whenDialogShows([](QFileDialog& d) { d.reject(); });
    EXPECT_EQ(refer.openSaveFileDialog(std::nullopt), "S_FALSE");
}

}  // namespace
}  // namespace stavik::test
