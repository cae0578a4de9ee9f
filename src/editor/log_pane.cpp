/*
 * Keeps the log lines of the runs in a bounded list model and shows them in a pane with a filter,
 * copying and saving. Lines are numbered in the order they arrive: first_number_ is the number of
 * the oldest line kept, and shown_ holds the numbers of the lines that pass the filter, in rising
 * order, so dropping old lines renumbers nothing. The pane reads the lines through the model,
 * keeps the view at the end while the user is there, and reports a click on a marked line by a
 * signal. Palette changes reach the model as a dark or light background, which picks the mark
 * colours.
 */
#include "editor/log_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/dialogs.h"
#include "ui/narrow_text.h"

QString ShownTime(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Text that does not parse as an ISO time is shown unchanged.
QString ShownTimeOfIso(const QString& iso) {
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return time.isValid() ? ShownTime(time) : iso;
}

// LogModel

LogModel::LogModel(QObject* parent) : QAbstractListModel(parent) {}

// The list is flat, so a row has no rows below it. With an empty filter shown_ is unused and the
// rows are the lines themselves.
int LogModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return static_cast<int>(filter_.isEmpty() ? lines_.size() : shown_.size());
}

// A shown number minus first_number_ is the position in lines_: with first_number_ 100 and
// shown_[0] 103, row 0 is lines_[3]. The row is not checked here, so it must be below rowCount().
const LogLine& LogModel::LineAt(int row) const {
    const std::size_t at = static_cast<std::size_t>(row);
    if (filter_.isEmpty())
        return lines_[at];
    return lines_[static_cast<std::size_t>(shown_[at] - first_number_)];
}

QColor LogModel::MarkColor(LineMark mark, bool dark_background) {
    // Each colour keeps a contrast of at least 4.5 : 1 to the background it is meant for.
    switch (mark) {
        case LineMark::warning:
            return dark_background ? QColor(255, 209, 102) : QColor(138, 90, 0);
        case LineMark::error:
            return dark_background ? QColor(255, 128, 128) : QColor(176, 0, 32);
        case LineMark::note:
            return dark_background ? QColor(140, 185, 255) : QColor(26, 86, 176);
        case LineMark::plain:
            break;
    }
    // An invalid colour: plain lines have none of their own, and data() does not ask for one, so
    // the list draws them in its usual text colour.
    return {};
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const LogLine& line = LineAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return line.text;
        case Qt::DecorationRole: {
            // Plain lines get an empty picture of the same size, so that all texts line up.
            static const QIcon pictures[] = {
                LineMarkPicture(LineMark::plain), LineMarkPicture(LineMark::warning),
                LineMarkPicture(LineMark::error), LineMarkPicture(LineMark::note)};
            // Indexed by the mark's number, so the pictures must stand in the order of the enum's
            // values. They are made once, at the first request, and shared by all rows.
            return pictures[static_cast<int>(line.mark)];
        }
        case Qt::ForegroundRole:
            if (line.mark != LineMark::plain)
                return MarkColor(line.mark, dark_);
            break;
        default:
            break;
    }
    return {};
}

bool LogModel::Passes(const LogLine& line) const {
    return filter_.isEmpty() || line.text.contains(filter_, Qt::CaseInsensitive);
}

// Removes the `count` oldest lines, at most as many as there are, and tells the views only of rows
// they actually show.
void LogModel::DropOldest(std::size_t count) {
    if (count == 0)
        return;
    const long long first_kept = first_number_ + static_cast<long long>(count);
    if (filter_.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(count) - 1);
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(count));
        first_number_ = first_kept;
        endRemoveRows();
        return;
    }
    // shown_ is sorted, so a binary search finds the first number that stays. With first_number_
    // 100, count 5 and shown_ 101, 104, 107, first_kept is 105 and two rows go. The row count is
    // taken before the erase, which makes `gone` invalid.
    const auto gone = std::lower_bound(shown_.begin(), shown_.end(), first_kept);
    const int rows = static_cast<int>(gone - shown_.begin());
    // When no dropped line was shown, the range would end at row -1, so the views get no notice;
    // the lines themselves still go.
    if (rows > 0)
        beginRemoveRows(QModelIndex(), 0, rows - 1);
    shown_.erase(shown_.begin(), gone);
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(count));
    // Has to move together with the erase from lines_, before the views are told, or LineAt would
    // read the wrong lines.
    first_number_ = first_kept;
    if (rows > 0)
        endRemoveRows();
}

void LogModel::Append(const QVector<LogLine>& lines) {
    if (lines.isEmpty())
        return;
    // Only the newest kMaxLines of what arrives can stay.
    const std::size_t incoming = static_cast<std::size_t>(lines.size());
    const std::size_t skip = incoming > kMaxLines ? incoming - kMaxLines : 0;
    const std::size_t keep = incoming - skip;
    // Makes room before anything is added. With a limit of 5, 3 lines held and 4 arriving, 2 are
    // dropped and 1 + 4 = 5 remain.
    if (lines_.size() + keep > kMaxLines)
        DropOldest(std::min(lines_.size(), lines_.size() + keep - kMaxLines));
    // The number of the first line to be added. A drop raises first_number_ by as much as it
    // shortens lines_, so the numbering goes on without a gap; skipped lines get no number.
    const long long next = first_number_ + static_cast<long long>(lines_.size());
    if (filter_.isEmpty()) {
        const int first = static_cast<int>(lines_.size());
        // The last row is inclusive, hence the - 1; at least one line is kept here, as an empty
        // batch returned above.
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(keep) - 1);
        lines_.insert(lines_.end(), lines.begin() + static_cast<qsizetype>(skip), lines.end());
        endInsertRows();
        return;
    }
    std::vector<long long> passing;
    for (std::size_t i = skip; i < incoming; ++i)
        if (Passes(lines[static_cast<qsizetype>(i)]))
            passing.push_back(next + static_cast<long long>(i - skip));
    // Can be done outside a row notice, because under a filter the rows come from shown_, which
    // has not changed yet. Lines that do not pass are still stored, for a later filter or a save.
    lines_.insert(lines_.end(), lines.begin() + static_cast<qsizetype>(skip), lines.end());
    if (passing.empty())
        return;
    const int first = static_cast<int>(shown_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(passing.size()) - 1);
    shown_.insert(shown_.end(), passing.begin(), passing.end());
    endInsertRows();
}

void LogModel::SetFilter(const QString& text) {
    if (text == filter_)
        return;
    // A reset makes the views drop their selection and current row, which is why ChangeFilter
    // looks the current line up again afterwards.
    beginResetModel();
    filter_ = text;
    shown_.clear();
    if (!filter_.isEmpty()) {
        // Going from oldest to newest keeps shown_ in rising order, which the binary search in
        // DropOldest needs.
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (Passes(lines_[i]))
                shown_.push_back(first_number_ + static_cast<long long>(i));
    }
    endResetModel();
}

void LogModel::SetDarkBackground(bool dark) {
    if (dark == dark_)
        return;
    dark_ = dark;
    // Without rows there is no valid index to name. Only the text colour depends on the
    // background, so no other role is announced.
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::ForegroundRole});
}

// LogPane

namespace {

// Whether every character of `font` takes the same width, as the log's columns need.
bool EvenlySpaced(const QFont& font) {
    const QFontMetrics metrics(font);
    // A narrow and a wide letter stand for the whole font: in a proportional one their widths
    // differ.
    return metrics.horizontalAdvance(QLatin1Char('i')) ==
           metrics.horizontalAdvance(QLatin1Char('M'));
}

// The system's fixed-pitch font, where it has one. Qt names "Courier New" on Windows, which Wine
// lacks: its font matching would then draw the log in a proportional serif. The first evenly
// spaced family of a few that a system may have takes its place, at the same size.
QFont LogFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (EvenlySpaced(font))
        return font;
    const QStringList families = QFontDatabase::families();
    for (const char* name : {"Courier New", "Consolas", "Lucida Console", "DejaVu Sans Mono",
                             "Liberation Mono", "Courier"}) {
        // Copied from the system's font so that the size stays and only the family changes.
        QFont candidate = font;
        candidate.setFamily(QString::fromLatin1(name));
        // The family must be installed, since a QFont accepts any name and would quietly be drawn
        // with a substitute.
        if (families.contains(candidate.family()) && EvenlySpaced(candidate))
            return candidate;
    }
    // None of the families fits, so the system's choice is used even if it is not evenly spaced.
    return font;
}

}  // namespace

LogPane::LogPane(CDialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(new LogModel(this)), dialogs_(dialogs) {
    setObjectName(QStringLiteral("logPane"));
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("logFilter"));
    filter_->setPlaceholderText(QStringLiteral("Filter"));
    filter_->setClearButtonEnabled(true);
    filter_->setAccessibleName(QStringLiteral("Filter the log"));
    // The clear button is an inner child of the line edit that exists only once it has been
    // enabled, so this has to come after that call.
    for (QToolButton* clear : filter_->findChildren<QToolButton*>())
        clear->setAccessibleName(QStringLiteral("Clear the filter"));
    filter_->setToolTip(QStringLiteral("Shows only the lines that hold this text, in any case"));
    copy_ = new QPushButton(QStringLiteral("Copy"), this);
    copy_->setObjectName(QStringLiteral("logCopy"));
    copy_->setToolTip(
        QStringLiteral("Copy the selected lines, or every shown line, to the clipboard"));
    save_ = new QPushButton(QStringLiteral("Save log as..."), this);
    save_->setObjectName(QStringLiteral("logSave"));
    save_->setToolTip(QStringLiteral("Write every line of the log into a file"));
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("logLines"));
    list_->setAccessibleName(QStringLiteral("Run log"));
    list_->setAccessibleDescription(QStringLiteral(
        "Every line of the runs; Enter or a click on a warning or an error selects its task"));
    list_->setModel(model_);
    // Spares the list measuring every row of a long log; it holds only while all rows are equally
    // high.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setFont(LogFont());

    auto* bar = new QHBoxLayout;
    bar->addWidget(filter_, 1);
    bar->addWidget(copy_);
    bar->addWidget(save_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(bar);
    layout->addWidget(list_, 1);

    connect(filter_, &QLineEdit::textChanged, this, &LogPane::ChangeFilter);
    connect(copy_, &QPushButton::clicked, this, &LogPane::CopyLines);
    connect(save_, &QPushButton::clicked, this, &LogPane::SaveLogAs);
    // Plain lines and lines without a task lead nowhere. The run number goes along so that the
    // receiver can tell which run the line belongs to.
    auto lead_to_task = [this](const QModelIndex& index) {
        const LogLine& line = model_->LineAt(index.row());
        if (line.task != nullptr && line.mark != LineMark::plain)
            emit TaskClicked(line.task, line.run);
    };
    connect(list_, &QListView::clicked, this, lead_to_task);
    // Enter on a line does what a click does.
    connect(list_, &QListView::activated, this, lead_to_task);
    // The list's palette can change without the pane's changing, so its events are watched too.
    list_->installEventFilter(this);
    // Sets the first colours, as no palette change need ever come; the list and the model must
    // exist by now.
    FollowPalette();
}

// When all lines fit, both the value and the maximum are 0, so a short or empty log counts as
// being at its end and starts out following.
bool LogPane::AtEnd() const {
    const QScrollBar* bar = list_->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void LogPane::Append(const QVector<LogLine>& lines) {
    // Asked before the lines go in: new rows raise the maximum, and the view would no longer seem
    // to be at the end.
    const bool follow = AtEnd();
    model_->Append(lines);
    if (follow)
        list_->scrollToBottom();
}

void LogPane::ChangeFilter(const QString& text) {
    const bool follow = AtEnd();
    const QModelIndex current = list_->currentIndex();
    // The line itself, not its row: rows change with the filter (the lines stay where they are).
    const LogLine* anchor = current.isValid() ? &model_->LineAt(current.row()) : nullptr;
    model_->SetFilter(text);
    if (anchor != nullptr) {
        for (int row = 0; row < model_->rowCount(); ++row) {
            // Compared by address, so of several lines with equal text the right one is found. If
            // the line does not pass the new filter, the loop ends without a match and no row
            // becomes current.
            if (&model_->LineAt(row) == anchor) {
                list_->setCurrentIndex(model_->index(row));
                // A view that was at the end goes back to the end below instead of centring on
                // this line.
                if (!follow)
                    list_->scrollTo(model_->index(row), QAbstractItemView::PositionAtCenter);
                break;
            }
        }
    }
    if (follow)
        list_->scrollToBottom();
}

void LogPane::CopyLines() {
    QModelIndexList rows = list_->selectionModel()->selectedRows();
    // The selection model gives the rows in the order they were selected; the copy should read in
    // the order of the log.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList texts;
    // With nothing selected, every row that passes the filter is copied, not the whole log.
    if (rows.isEmpty()) {
        for (int row = 0; row < model_->rowCount(); ++row)
            texts << model_->LineAt(row).text;
    } else {
        for (const QModelIndex& index : rows)
            texts << model_->LineAt(index.row()).text;
    }
    QApplication::clipboard()->setText(texts.join(QLatin1Char('\n')));
}

void LogPane::SaveLogAs() {
    const QString path = dialogs_.SaveFile(window(), QStringLiteral("dravel.log"));
    // An empty path means that no file was chosen.
    if (path.isEmpty())
        return;
    // The lines go to a temporary file that takes the chosen name only on commit; on an early
    // return or a failure it is discarded.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    // Goes over the stored lines rather than the rows, so the filter does not shorten the saved
    // file.
    for (const LogLine& line : model_->Lines()) {
        if (!written)
            break;
        // The bytes the console got: the core's narrow text.
        std::string text = ToNarrow(line.text);
        text += '\n';
        // A write that stores fewer bytes than asked counts as failed and ends the loop at the
        // next line.
        written = file.write(text.data(), static_cast<qint64>(text.size())) ==
                  static_cast<qint64>(text.size());
    }
    // Written whole, or not at all: the file of that name stays as it was.
    if (written && file.commit())
        return;
    // Reached when opening, a write or the commit failed; the file's error text says which trouble
    // it was.
    dialogs_.Message(
        window(), QStringLiteral("The log cannot be saved to %1: %2").arg(path, file.errorString()),
        CDialogs::Icon::Warning);
}

void LogPane::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        FollowPalette();
}

bool LogPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::PaletteChange)
        FollowPalette();
    // Passes the event on, so the list still handles its own palette change.
    return QWidget::eventFilter(watched, event);
}

void LogPane::FollowPalette() {
    // The list takes the pane's palette, but may not have it yet while the pane is told.
    const QPalette& shown = list_->testAttribute(Qt::WA_SetPalette) ? list_->palette() : palette();
    // Lightness runs from 0 to 255 and the middle divides dark from light: a white base gives 255
    // and the colours for light, a base of 30, 30, 30 gives 30 and those for dark.
    model_->SetDarkBackground(shown.color(QPalette::Base).lightness() < 128);
}
