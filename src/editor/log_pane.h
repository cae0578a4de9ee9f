#pragma once

// The log pane: every line of the editor's runs as the console gets it, Warning and ERROR lines
// marked with a colour and a picture, a filter that narrows the lines as one types, Copy and
// "Save log as...". It keeps the last kMaxLines lines and follows the end unless the user has
// scrolled up. A click on a marked line names the task it came from.

#include <QAbstractListModel>
#include <QString>
#include <QVector>
#include <QWidget>
#include <deque>

#include "ui/pictures.h"

class CDialogs;

class CTask;
class QDateTime;
class QLineEdit;
class QListView;
class QPushButton;

/// The one form in which the editor shows a time: local time, "yyyy-MM-dd HH:mm:ss".
QString ShownTime(const QDateTime& time);
/// A time as the manifests write it (ISO 8601, UTC) in the shown form; as it is when it cannot
/// be read.
QString ShownTimeOfIso(const QString& iso);

/// One line of the log pane.
struct LogLine {
    QString text;
    LineMark mark = LineMark::plain;
    /// The document's task the line belongs to; null for the run's own lines. Only a key: it
    /// may be gone by the time the line is clicked, so the view checks it before use.
    const CTask* task = nullptr;
    /// The run the line came from (the view knows which runs' tasks are still valid).
    int run = 0;
};

/// The lines, and the ones the filter lets through.
class LogModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxLines = 100000;

    explicit LogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void Append(const QVector<LogLine>& lines);
    /// Shows only the lines that hold `text` (any letter case); empty shows every line.
    void SetFilter(const QString& text);
    /// Text colours for a light or a dark background.
    void SetDarkBackground(bool dark);

    /// The line shown in a row.
    const LogLine& LineAt(int row) const;
    /// Every line kept, the filter aside.
    const std::deque<LogLine>& Lines() const { return lines_; }
    /// The colour a marked line is written in, against a light or a dark background.
    static QColor MarkColor(LineMark mark, bool dark_background);

private:
    bool Passes(const LogLine& line) const;
    void DropOldest(std::size_t count);

    std::deque<LogLine> lines_;
    // Filtered: the numbers (counted from the first line ever kept) of the lines shown.
    std::deque<long long> shown_;
    long long first_number_ = 0;
    QString filter_;
    bool dark_ = false;
};

class LogPane : public QWidget {
    Q_OBJECT
public:
    explicit LogPane(CDialogs& dialogs, QWidget* parent = nullptr);

    void Append(const QVector<LogLine>& lines);
    LogModel* Model() const { return model_; }
    QListView* List() const { return list_; }
    /// The lines of the selection, or every shown line when none is selected, to the clipboard.
    void CopyLines();
    /// Asks for a file and writes every kept line into it.
    void SaveLogAs();
    /// True while the list shows its last line (new lines then scroll into view).
    bool AtEnd() const;
    QSize sizeHint() const override { return {400, 140}; }

signals:
    /// A marked line was clicked: its task, and the run it came from.
    void TaskClicked(const CTask* task, int run);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FollowPalette();
    /// A new filter keeps the view where the user was: at the end when it followed the end
    /// (so it goes on following), else at the current line.
    void ChangeFilter(const QString& text);

    LogModel* model_;
    CDialogs& dialogs_;
    QListView* list_;
    QLineEdit* filter_;
    QPushButton* copy_;
    QPushButton* save_;
};
