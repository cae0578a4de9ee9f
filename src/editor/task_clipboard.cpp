#include "editor/task_clipboard.h"

#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

#include "tasks/task_file.h"
#include "ui/narrow_text.h"

const char* const kTaskMimeType = "application/x-dravel-tasks";

namespace {

// The task file's own reader and writer, through a file of a folder of our own: the text is
// exactly what a save writes and what an open reads.
QString ScratchFile(const QTemporaryDir& folder) {
    return folder.filePath(QStringLiteral("branch.ini"));
}

}  // namespace

QByteArray TaskFileText(const CTask& task, QString* error) {
    QTemporaryDir folder;
    if (!folder.isValid()) {
        *error = QStringLiteral("no temporary folder: %1").arg(folder.errorString());
        return {};
    }
    const QString path = ScratchFile(folder);
    std::string why;
    if (!save_task_file(task, ToNarrow(path), why)) {
        *error = FromNarrow(why);
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    return file.readAll();
}

QMimeData* TasksToMime(const CTask& task, QString* error) {
    const QByteArray text = TaskFileText(task, error);
    if (text.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kTaskMimeType), text);
    // The narrow text of the task file, as a text editor shows the file.
    data->setText(QString::fromLocal8Bit(text));
    return data;
}

TaskPtr TasksFromMime(const QMimeData* data, QString* error) {
    QByteArray text;
    if (data != nullptr && data->hasFormat(QString::fromLatin1(kTaskMimeType)))
        text = data->data(QString::fromLatin1(kTaskMimeType));
    else if (data != nullptr && data->hasText())
        text = data->text().toLocal8Bit();
    if (text.trimmed().isEmpty()) {
        *error = QStringLiteral("the clipboard holds no tasks");
        return nullptr;
    }
    QTemporaryDir folder;
    const QString path = ScratchFile(folder);
    QFile file(path);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        *error = QStringLiteral("no temporary file for the clipboard's text");
        return nullptr;
    }
    file.close();
    std::string why;
    TaskPtr tree = open_task_file(ToNarrow(path), why);
    if (tree == nullptr) {
        // The scratch file's name says nothing to the user: the text is what was wrong.
        *error = QStringLiteral("the clipboard's text is no task file: %1").arg(FromNarrow(why));
        return nullptr;
    }
    return tree;
}
