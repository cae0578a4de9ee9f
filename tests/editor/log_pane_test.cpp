// The log pane on its own: the filter, the limit of lines, following the end, Copy and
// "Save log as...", marks readable on light and dark backgrounds, a click on a marked line.

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "editor/log_pane.h"
#include "support/qt/scripted_dialogs.h"
#include "support/test_support.h"
#include "tasks/upd_task.h"

namespace {

// Gives "line <from>" up to "line <from + count - 1>", without a task. When a test numbers from 0
// with no gap, a line's number equals its row in the unfiltered model, and the tests below count
// on that.
QVector<LogLine> Numbered(int from, int count, LineMark mark = LineMark::plain) {
    QVector<LogLine> lines;
    for (int i = from; i < from + count; ++i)
        lines.push_back({QStringLiteral("line %1").arg(i), mark, nullptr, 1});
    return lines;
}

// Reads the rows the filter lets through, whereas LogModel::Lines() also holds the hidden ones.
QStringList Shown(const LogModel& model) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.LineAt(row).text;
    return texts;
}

// The contrast of two colours as the accessibility guidelines count it (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
    // Relative luminance: each channel is first made linear, by a plain division near black and by
    // a power curve above it, then weighted, green the most and blue the least.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking the larger one first makes the order of the arguments irrelevant. White on black
    // gives (1 + 0.05) / (0 + 0.05) = 21, equal colours give 1, and the 0.05 keeps black from
    // dividing by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

class LogPaneTest : public QObject {
    Q_OBJECT

private slots:
    void the_filter_narrows_the_lines_as_one_types() {
        LogPane pane(dialogs_);
        pane.Append({{QStringLiteral("[copy]:Copying a to b "), LineMark::plain, nullptr, 1},
                     {QStringLiteral("Warning :Text file busy"), LineMark::warning, nullptr, 1},
                     {QStringLiteral("Done."), LineMark::plain, nullptr, 1}});
        auto* filter = pane.findChild<QLineEdit*>(QStringLiteral("logFilter"));
        // The letters arrive one by one, so the filter is applied anew with each. Capitals find
        // "Warning", so case does not count.
        QTest::keyClicks(filter, QStringLiteral("WARN"));
        QCOMPARE(Shown(*pane.Model()), QStringList{"Warning :Text file busy"});
        // New lines pass the filter as they come.
        pane.Append({{QStringLiteral("warning again"), LineMark::plain, nullptr, 1},
                     {QStringLiteral("Copying..."), LineMark::plain, nullptr, 1}});
        QCOMPARE(Shown(*pane.Model()), (QStringList{"Warning :Text file busy", "warning again"}));
        filter->clear();
        // The three first lines and the two later ones: the filter had hidden lines, not dropped
        // them.
        QCOMPARE(pane.Model()->rowCount(), 5);
    }

    void the_last_hundred_thousand_lines_are_kept() {
        for (const QString& filter : {QString(), QStringLiteral("7")}) {
            LogModel model;
            model.SetFilter(filter);
            model.Append(Numbered(0, 60000));
            model.Append(Numbered(60000, 40000));
            model.Append(Numbered(100000, 25));
            QCOMPARE(model.Lines().size(), LogModel::kMaxLines);
            QCOMPARE(model.Lines().front().text, QStringLiteral("line 25"));
            QCOMPARE(model.Lines().back().text, QStringLiteral("line 100024"));
            // What the filter shows is what it would show of the kept lines.
            const QStringList shown = Shown(model);
            // Going through the empty filter and back has the shown rows worked out from the kept
            // lines, to compare with the rows that were kept up batch by batch.
            model.SetFilter(QString());
            model.SetFilter(filter);
            QCOMPARE(Shown(model), shown);
        }
        // One batch larger than the limit keeps its own newest lines.
        LogModel model;
        model.Append(Numbered(0, 10));
        model.Append(Numbered(10, 100005));
        QCOMPARE(model.Lines().size(), LogModel::kMaxLines);
        QCOMPARE(model.Lines().front().text, QStringLiteral("line 15"));
    }

    void the_list_follows_the_end_unless_scrolled_up() {
        LogPane pane(dialogs_);
        // Small enough that 300 lines do not fit. The check of the maximum below makes sure of it:
        // without a scroll range, value 0 would be the end as well, and scrolling up would prove
        // nothing.
        pane.resize(400, 200);
        pane.show();
        pane.Append(Numbered(0, 300));
        QScrollBar* bar = pane.List()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QVERIFY(pane.AtEnd());
        bar->setValue(0);
        pane.Append(Numbered(300, 50));
        QCOMPARE(bar->value(), 0);
        QVERIFY(!pane.AtEnd());
        // Back at the end, the list follows again; being scrolled up earlier does not switch this
        // off for good.
        pane.List()->scrollToBottom();
        pane.Append(Numbered(350, 50));
        QVERIFY(pane.AtEnd());
        // Batches of 300, 50 and 50 make 400 rows, so 399 is the last. Its rectangle is checked as
        // well as AtEnd, to show that the line is really in view.
        QVERIFY(pane.List()
                    ->visualRect(pane.Model()->index(399))
                    .intersects(pane.List()->viewport()->rect()));
    }

    void a_filter_keeps_following_the_end_or_the_current_line() {
        LogPane pane(dialogs_);
        pane.resize(400, 200);
        pane.show();
        pane.Append(Numbered(0, 300));
        auto* filter = pane.findChild<QLineEdit*>(QStringLiteral("logFilter"));
        QVERIFY(pane.AtEnd());
        // At the end before: at the end after typing and after clearing, and new lines follow.
        QTest::keyClicks(filter, QStringLiteral("line 1"));
        QVERIFY(pane.AtEnd());
        filter->clear();
        QVERIFY(pane.AtEnd());
        pane.Append(Numbered(300, 50));
        QVERIFY(pane.AtEnd());
        // Scrolled up to a line: the filter keeps that line current and in view.
        const QModelIndex line_12 = pane.Model()->index(12);
        pane.List()->setCurrentIndex(line_12);
        pane.List()->scrollTo(line_12);
        QTest::keyClicks(filter, QStringLiteral("2"));
        filter->clear();
        QVERIFY(!pane.AtEnd());
        // The current index is asked for afresh: a plain QModelIndex such as line_12 is not kept
        // up to date when the model's rows change.
        QCOMPARE(pane.Model()->LineAt(pane.List()->currentIndex().row()).text,
                 QStringLiteral("line 12"));
        QVERIFY(pane.List()
                    ->visualRect(pane.List()->currentIndex())
                    .intersects(pane.List()->viewport()->rect()));
    }

    void lines_are_shown_in_a_fixed_pitch_font() {
        LogPane pane(dialogs_);
        const QFont font = pane.List()->font();
        const QFontMetrics metrics(font);
        // In a proportional font four "i" are narrower than four "M". On failure the message names
        // the family really in use, which can differ from the one asked for.
        QVERIFY2(metrics.horizontalAdvance(QStringLiteral("iiii")) ==
                     metrics.horizontalAdvance(QStringLiteral("MMMM")),
                 qPrintable(QFontInfo(font).family()));
    }

    void shown_times_have_one_form() {
        const QDateTime utc(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        // The milliseconds in the text are dropped, so both ways lead to the same second.
        QCOMPARE(ShownTimeOfIso(QStringLiteral("2026-01-02T03:04:05.123Z")), ShownTime(utc));
        // The expected text is made from the local time too, so the test holds in whatever time
        // zone it runs.
        QCOMPARE(ShownTime(utc.toLocalTime()),
                 utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        // Text that is no time comes back unchanged.
        QCOMPARE(ShownTimeOfIso(QStringLiteral("not a time")), QStringLiteral("not a time"));
    }

    void copy_takes_the_selection_or_every_shown_line() {
        LogPane pane(dialogs_);
        pane.Append(Numbered(0, 4));
        // Nothing is selected yet, so all shown lines are copied, with a line break between them
        // and none after the last.
        QTest::mouseClick(pane.findChild<QPushButton*>(QStringLiteral("logCopy")), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("line 0\nline 1\nline 2\nline 3"));
        QItemSelectionModel* selection = pane.List()->selectionModel();
        // Row 3 is selected before row 1, yet the copy comes in the order of the rows, not of the
        // selecting.
        selection->select(pane.Model()->index(3), QItemSelectionModel::Select);
        selection->select(pane.Model()->index(1), QItemSelectionModel::Select);
        pane.CopyLines();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("line 1\nline 3"));
    }

    void save_log_as_writes_every_line_or_says_why_not() {
        // Dialogs of its own, so that the scripted answers and the counted messages do not mix
        // with those of the other tests. Declared before the pane, they also outlive it.
        ScriptedDialogs dialogs;
        testing_support::TempDir dir;
        LogPane pane(dialogs);
        pane.Append(Numbered(0, 3, LineMark::warning));
        pane.Model()->SetFilter(QStringLiteral("2"));  // the file gets every line all the same
        dialogs.AnswerSaveFile(QString::fromStdString(dir / "run.log"));
        QTest::mouseClick(pane.findChild<QPushButton*>(QStringLiteral("logSave")), Qt::LeftButton);
        // Unlike the copy, the file ends its last line with a line break too. The warning marks
        // leave no trace in the text.
        QCOMPARE(testing_support::read_file(dir / "run.log"),
                 std::string("line 0\nline 1\nline 2\n"));
        QVERIFY(dialogs.messages().isEmpty());

        // The folder "missing" is never created, so the file cannot be opened for writing.
        const QString bad = QString::fromStdString(dir / "missing/run.log");
        dialogs.AnswerSaveFile(bad);
        pane.SaveLogAs();
        QCOMPARE(dialogs.messages().size(), 1);
        // The reason after the colon is left open, as its wording may differ between systems.
        QVERIFY(dialogs.messages()[0].startsWith(
            QStringLiteral("The log cannot be saved to %1: ").arg(bad)));
        QVERIFY(!testing_support::file_exists(dir / "missing/run.log"));
        // Cancelled: nothing written, nothing said.
        pane.SaveLogAs();
        QCOMPARE(dialogs.messages().size(), 1);
    }

    void marks_are_readable_on_light_and_dark_backgrounds() {
        LogPane pane(dialogs_);
        // The order matters to the loop below: rows 0 to 2 carry a mark and row 3 is plain.
        pane.Append({{QStringLiteral("Warning :x"), LineMark::warning, nullptr, 1},
                     {QStringLiteral("unable to copy file"), LineMark::error, nullptr, 1},
                     {QStringLiteral("Done"), LineMark::note, nullptr, 1},
                     {QStringLiteral("Copying..."), LineMark::plain, nullptr, 1}});
        // Both rounds use the same pane and lines, so the second one also shows that lines already
        // there take on new colours when the palette changes.
        for (const bool dark : {false, true}) {
            QPalette palette = pane.palette();
            palette.setColor(QPalette::Base, dark ? QColor(30, 30, 30) : QColor(255, 255, 255));
            palette.setColor(QPalette::Text, dark ? QColor(230, 230, 230) : QColor(0, 0, 0));
            pane.setPalette(palette);
            // Read from the list and not from the pane, since this is the background the lines are
            // drawn on.
            const QColor base = pane.List()->palette().color(QPalette::Base);
            for (int row = 0; row < 3; ++row) {
                const auto colour = pane.Model()
                                        ->data(pane.Model()->index(row), Qt::ForegroundRole)
                                        .value<QColor>();
                // 4.5 is the least contrast the guidelines ask for text of normal size. The
                // message gives the row, the background and the contrast reached.
                QVERIFY2(Contrast(colour, base) >= 4.5,
                         qPrintable(QStringLiteral("row %1 on %2: %3")
                                        .arg(row)
                                        .arg(base.name())
                                        .arg(Contrast(colour, base))));
                // A marked line has a picture besides its colour, so the mark does not rest on
                // colour alone.
                QVERIFY(!pane.Model()
                             ->data(pane.Model()->index(row), Qt::DecorationRole)
                             .value<QIcon>()
                             .isNull());
            }
            // Plain lines keep the palette's own text colour, and a clear picture.
            QVERIFY(!pane.Model()->data(pane.Model()->index(3), Qt::ForegroundRole).isValid());
            // The icon is drawn at 16 by 16 and its middle pixel must be fully transparent.
            const QImage plain = pane.Model()
                                     ->data(pane.Model()->index(3), Qt::DecorationRole)
                                     .value<QIcon>()
                                     .pixmap(16, 16)
                                     .toImage();
            QCOMPARE(plain.pixelColor(8, 8).alpha(), 0);
        }
        // The warning and the error look different from each other.
        QVERIFY(LogModel::MarkColor(LineMark::warning, true) !=
                LogModel::MarkColor(LineMark::error, true));
    }

    void a_click_on_a_marked_line_names_its_task() {
        TaskPtr task = create_task(TaskKind::copy_files);
        LogPane pane(dialogs_);
        pane.resize(400, 200);
        pane.show();
        // Three combinations: a task without a mark, a mark with a task, and a mark without a
        // task. Only the middle one may send the signal, so three clicks give a count of 1.
        pane.Append({{QStringLiteral("Copying..."), LineMark::plain, task.get(), 3},
                     {QStringLiteral("Warning :x"), LineMark::warning, task.get(), 3},
                     {QStringLiteral("Done, 1 step failed"), LineMark::error, nullptr, 3}});
        // Created before the clicks, because a spy records only what is sent after it is
        // connected. The rows' rectangles used for clicking need the pane to be sized and shown.
        QSignalSpy clicked(&pane, &LogPane::TaskClicked);
        for (int row = 0; row < 3; ++row)
            QTest::mouseClick(pane.List()->viewport(), Qt::LeftButton, {},
                              pane.List()->visualRect(pane.Model()->index(row)).center());
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked[0][0].value<const CTask*>(), task.get());
        QCOMPARE(clicked[0][1].toInt(), 3);
    }

private:
    // As a member it outlives the panes, which are local to the test functions and refer to it.
    ScriptedDialogs dialogs_;  // the panes' dialogs: these tests script none
};

// The application object made here is needed before the tests can create widgets, measure fonts or
// use the clipboard.
QTEST_MAIN(LogPaneTest)
#include "log_pane_test.moc"
