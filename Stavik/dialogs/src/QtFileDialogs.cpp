#include "stavik/QtFileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace stavik {

namespace {

FileDialogs::Answer run(QFileDialog& dialog) {
    FileDialogs::Answer answer;
    if (dialog.exec() != QDialog::Accepted) {
        answer.response = FileDialogs::Response::Cancel;
        return answer;
    }
    for (const QString& f : dialog.selectedFiles()) answer.paths.push_back(QFileInfo(f).absoluteFilePath().toStdString());
    answer.response = answer.paths.empty() ? FileDialogs::Response::Failed : FileDialogs::Response::OK;
    return answer;
}

}  // namespace

FileDialogs::Answer QtFileDialogs::runOpenPanel(const OpenRequest& request) {
    QFileDialog dialog(parent_);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (request.chooseFolders) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (request.directory) dialog.setDirectory(QString::fromStdString(*request.directory));
    if (!request.fileTypes.empty()) {
        QStringList patterns;
        for (const auto& t : request.fileTypes) patterns << QStringLiteral("*.") + QString::fromStdString(t);
        dialog.setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    return run(dialog);
}

FileDialogs::Answer QtFileDialogs::runSavePanel(const SaveRequest& request) {
    QFileDialog dialog(parent_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowTitle(QString::fromStdString(request.title));
    if (request.proposedName) dialog.selectFile(QString::fromStdString(*request.proposedName));
    return run(dialog);
}

}  // namespace stavik
