// Each Qt dialog shown for real on the offscreen platform, answered by a timer, so no test blocks.

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/aboutdlg.h"
#include "app/manual.h"
#include "app/qt_dialogs.h"

namespace {

// Runs `act` on the first modal dialog or popup that opens, once its own event loop runs (a
// dialog closed while it is still being shown would leave exec() waiting for ever), and again on
// each tick while that dialog stays open: a file dialog may refuse an answer until it has read
// its folder.
void WhenShown(std::function<void(QWidget*)> act) {
    // The application owns the timer because this function returns before the dialog opens. Call
    // it once for each dialog, right before the call that opens it: a timer that has found no
    // target yet takes whichever dialog opens next.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    // The depth of event loops at the caller. Outside any loop it is 0, and the dialog's own
    // exec() makes it 1.
    const int level = QThread::currentThread()->loopLevel();
    // Shared between ticks, since the lambda's own copies are constant. The QPointer turns null
    // when the dialog is destroyed, so a null target can mean either not found yet or already
    // gone; `found` tells the two apart.
    auto target = std::make_shared<QPointer<QWidget>>();
    auto found = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [timer, act, level, target, found] {
        // This check comes first. When a test opens a second dialog, the old timer may tick inside
        // the new loop; it then sees its own target gone and stops, instead of acting on the new
        // dialog.
        if (*found && (!*target || !(*target)->isVisible())) {
            timer->stop();
            // Deleted later, because the timer is still emitting the signal that runs this lambda.
            timer->deleteLater();
            return;
        }
        if (QThread::currentThread()->loopLevel() <= level)
            return;
        if (!*found) {
            // An open menu is a popup and not a modal widget, so it has to be asked for
            // separately.
            QWidget* widget = QApplication::activePopupWidget();
            if (!widget)
                widget = QApplication::activeModalWidget();
            if (!widget || !widget->isVisible())
                return;
            *target = widget;
            *found = true;
        }
        // May run more than once for the same dialog, so an action has to bear being repeated
        // until the dialog closes.
        act(*target);
    });
    timer->start();
}

}  // namespace

// Each test first arms WhenShown and then makes the blocking call. The action copies what it needs
// out of the live dialog into locals captured by reference and closes it; the comparisons follow
// once the call has returned and the widget may be gone. The locals start with values that differ
// from the expected ones where a silent miss could otherwise pass.
class DialogsTest : public QObject {
    Q_OBJECT

private slots:
#ifdef _WIN32
    // Windows' own file dialogs, which a user gets, run a modal loop of the system that no timer
    // of the test can answer: the tests drive Qt's dialogs of the same settings.
    void initTestCase() {
        // initTestCase runs once before the first test, so the attribute holds for every dialog
        // opened below.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }
#endif
    void message_has_caption_icon_and_ok() {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        int width = 0;
        int least = 0;
        WhenShown([&](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = static_cast<int>(box->buttons().size());
            width = box->width();
            // Measured here because the function needs the live box, which the test cannot reach
            // after Message returns.
            least = MessageBoxMinimumWidth(*box);
            box->button(QMessageBox::Ok)->click();
        });
        qt_dialogs()->Message(nullptr, QStringLiteral("Done"), CDialogs::Icon::Warning);
        QCOMPARE(title, QStringLiteral("Dravel"));
        QCOMPARE(text, QStringLiteral("Done"));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(buttons, 1);
        // A box with a short text is still wide enough for its caption beside the window
        // manager's buttons, which need more than the caption itself.
        const int caption = QFontMetrics(QApplication::font()).horizontalAdvance(title);
        // The minimum must exceed the caption by more than 72 pixels: a caption 50 wide needs at
        // least 123.
        QVERIFY2(least > caption + 3 * 24, qPrintable(QString::number(least)));
        QVERIFY2(width >= least, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(least)));
    }

    void question_escape_answers_no_or_cancel() {
        struct Case {
            bool with_cancel;
            CDialogs::Answer expected;
            int buttons;
        };
        // The same key has two meanings: No when the box has two buttons, Cancel when it has
        // three.
        const Case cases[] = {{false, CDialogs::Answer::No, 2},
                              {true, CDialogs::Answer::Cancel, 3}};
        for (const Case& c : cases) {
            int buttons = 0;
            bool yes_default = false;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            WhenShown([&](QWidget* widget) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                QVERIFY(box);
                buttons = static_cast<int>(box->buttons().size());
                // Read before the key is sent, since Escape ends the box. Yes being the default
                // must not change what Escape answers.
                yes_default = box->defaultButton() == box->button(QMessageBox::Yes);
                icon = box->icon();
                QTest::keyClick(box, Qt::Key_Escape);
            });
            const CDialogs::Answer answer = qt_dialogs()->Question(
                nullptr, QStringLiteral("Remove task x ?"), CDialogs::Icon::Stop, c.with_cancel);
            QCOMPARE(answer, c.expected);
            QCOMPARE(buttons, c.buttons);
            QVERIFY(yes_default);
            // The dialogs' Stop icon corresponds to Critical in Qt.
            QCOMPARE(icon, QMessageBox::Critical);
        }
    }

    // The last argument of Question moves the default from Yes to No, so a hasty Enter removes
    // nothing. The default button and the answer are both checked, because No could also come from
    // a box that was merely dismissed.
    void destructive_question_defaults_to_no() {
        bool no_default = false;
        WhenShown([&](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            no_default = box->defaultButton() == box->button(QMessageBox::No);
            // Enter takes the default button.
            QTest::keyClick(box, Qt::Key_Return);
        });
        QCOMPARE(qt_dialogs()->Question(nullptr, QStringLiteral("Remove task x ?"),
                                        CDialogs::Icon::Warning, false, CDialogs::Answer::No),
                 CDialogs::Answer::No);
        QVERIFY(no_default);
    }

    void message_with_detail_shows_it_under_the_text() {
        QString detail;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        WhenShown([&](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            detail = box->informativeText();
            icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        });
        qt_dialogs()->MessageWithDetail(nullptr, QStringLiteral("Done"), QStringLiteral("Done."),
                                        CDialogs::Icon::Information);
        // The detail differs from the text by its full stop alone, so showing the text in its
        // place would fail here.
        QCOMPARE(detail, QStringLiteral("Done."));
        QCOMPARE(icon, QMessageBox::Information);
    }

    // The box for a file in use: its text, three buttons, Retry on Enter, Stop on Esc, and the
    // button clicked.
    void in_use_box_takes_each_answer() {
        struct Case {
            const char* button;  // its object name; empty: Esc, then Enter
            int key;
            CDialogs::InUseAnswer expected;
        };
        // A key of 0 means a click on the named button; otherwise the name is unused and the key
        // is sent. Clicks test what each button answers, keys test which button Enter and Escape
        // are tied to.
        const Case cases[] = {{"retry", 0, CDialogs::InUseAnswer::Retry},
                              {"continue", 0, CDialogs::InUseAnswer::Continue},
                              {"stop", 0, CDialogs::InUseAnswer::Stop},
                              {"", Qt::Key_Escape, CDialogs::InUseAnswer::Stop},
                              {"", Qt::Key_Return, CDialogs::InUseAnswer::Retry}};
        for (const Case& c : cases) {
            QString title, text;
            int buttons = 0;
            WhenShown([&](QWidget* widget) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                QVERIFY(box);
                title = box->windowTitle();
                text = box->text();
                buttons = static_cast<int>(box->buttons().size());
                if (c.key != 0) {
                    // Sent to the box and not to a button, so the box itself must choose the
                    // button that answers.
                    QTest::keyClick(box, static_cast<Qt::Key>(c.key));
                } else {
                    // Found by object name, so a changed label does not break the test.
                    box->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
                }
            });
            // Holds a line break, which must reach the box unchanged.
            const QString asked = QStringLiteral("/app/tool is in use:\nin use by tool (pid 1)");
            QCOMPARE(qt_dialogs()->InUse(nullptr, asked), c.expected);
            QCOMPARE(title, QStringLiteral("Dravel"));
            QCOMPARE(text, asked);
            QCOMPARE(buttons, 3);
        }
    }

    void the_manual_is_the_man_page_rendered() {
        // In the C++ literal a doubled backslash is one in the page, so \\- is the man page's \-
        // and must come out as a plain hyphen. The sample holds a comment, a title, two sections,
        // a tagged paragraph and a font change within a line.
        const QString html = ManPageToHtml(QStringLiteral(
            ".\\\" a comment\n.TH DRAVEL 1\n.SH NAME\ndravel \\- edit\n.SH OPTIONS\n.TP\n"
            ".BI \\-\\-workdir= DIR\nChange to\n.I DIR\nfirst.\n.PP\nSee \\fBdravel\\-run\\fR "
            "too.\n"));
        // The title line's name is lower-cased and its section put in brackets: DRAVEL 1 becomes
        // dravel(1).
        QVERIFY2(html.contains(QStringLiteral("<h1>dravel(1)</h1>")), qPrintable(html));
        QVERIFY(html.contains(QStringLiteral("<h2>NAME</h2>dravel - edit")));
        // .BI alternates bold and italic without a space, so the option and DIR touch, while the
        // three source lines of the description are joined with spaces. The .PP that follows must
        // close the list.
        QVERIFY2(
            html.contains(QStringLiteral("<dl><dt><b>--workdir=</b><i>DIR</i></dt><dd>Change to "
                                         "<i>DIR</i> first.</dd></dl>")),
            qPrintable(html));
        QVERIFY(html.contains(QStringLiteral("See <b>dravel-run</b> too.")));
        QVERIFY(!html.contains(QStringLiteral("comment")));
        // The program's own manual is built in: the installed page, rendered.
        const QString manual = ManualHtml();
        // Just two landmarks are looked for, so the manual can be reworded as long as it keeps
        // them.
        QVERIFY(manual.contains(QStringLiteral("<h2>SYNOPSIS</h2>")));
        QVERIFY(manual.contains(QStringLiteral("--workdir")));
    }

    void question_yes() {
        WhenShown([](QWidget* widget) {
            // Clicked rather than taken with Enter, so this tests the button's answer and not the
            // default.
            qobject_cast<QMessageBox*>(widget)->button(QMessageBox::Yes)->click();
        });
        QCOMPARE(qt_dialogs()->Question(nullptr, QStringLiteral("Save changes to x?"),
                                        CDialogs::Icon::Warning, true),
                 CDialogs::Answer::Yes);
    }

    void open_files_returns_the_chosen_file_or_nothing() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tasks.ini"));
        QFile file(path);
        // The file has to exist, because the dialog accepts existing files only.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        // A dismissed dialog must give an empty list, not an empty name in a list.
        WhenShown([](QWidget* widget) { qobject_cast<QDialog*>(widget)->reject(); });
        QVERIFY(qt_dialogs()->OpenFiles(nullptr, true).isEmpty());

        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        WhenShown([&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            QVERIFY(dialog);
            mode = dialog->fileMode();
            // The file picked in its folder (a whole path typed into the name field is Qt's
            // business, which on Windows also offers the name in the start folder).
            dialog->selectFile(path);
            // QFileDialog makes accept() protected, but it is public in QDialog; the call through
            // the base still reaches the override.
            static_cast<QDialog*>(dialog)->accept();
        });
        const QStringList chosen = qt_dialogs()->OpenFiles(nullptr, false);
        QCOMPARE(mode, QFileDialog::ExistingFile);
        // The result uses the system's separators, so on Windows the expected path has
        // backslashes.
        QCOMPARE(chosen, QStringList{QDir::toNativeSeparators(path)});
    }

    void save_file_offers_the_suggested_name() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.ini"));
        QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
        WhenShown([&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            QVERIFY(dialog);
            mode = dialog->acceptMode();
            // Accepted without touching the name, so the path returned can only be the suggested
            // one. The file does not exist in the new folder, so there is no overwrite question to
            // answer.
            static_cast<QDialog*>(dialog)->accept();
        });
        QCOMPARE(qt_dialogs()->SaveFile(nullptr, path), QDir::toNativeSeparators(path));
        QCOMPARE(mode, QFileDialog::AcceptSave);
    }

    void add_task_menu_lists_the_items_and_gives_the_choice() {
        // The ids differ from the positions, so returning an index (1 for the second item) instead
        // of the id 12 would fail.
        const QList<CDialogs::MenuItem> items = {{11, QStringLiteral("First")},
                                                 {12, QStringLiteral("Second")}};
        QStringList texts;
        WhenShown([&](QWidget* widget) {
            auto* menu = qobject_cast<QMenu*>(widget);
            QVERIFY(menu);
            for (QAction* action : menu->actions())
                texts << action->text();
            QAction* second = menu->actions().at(1);
            // Clicks the middle of the item's rectangle, as a user would, instead of triggering
            // the action directly.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(second).center());
        });
        QCOMPARE(qt_dialogs()->AddTaskMenu(nullptr, QPoint(10, 10), items), 12);
        QCOMPARE(texts, (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));

        WhenShown([](QWidget* widget) { widget->close(); });
        // 0 stands for no choice, so no menu item may use it as its id.
        QCOMPARE(qt_dialogs()->AddTaskMenu(nullptr, QPoint(10, 10), items), 0);
    }

    void about_shows_title_icon_version_licence_and_ok() {
        QString title;
        QStringList labels;
        QImage picture;
        WhenShown([&](QWidget* widget) {
            title = widget->windowTitle();
            // The label that holds just the picture has no text and is skipped. The rest are
            // compared by position below, so their order in the box matters.
            for (QLabel* label : widget->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    labels << label->text();
            if (auto* icon = widget->findChild<QLabel*>(QStringLiteral("icon")))
                picture = icon->pixmap().toImage();
            auto* ok = widget->findChild<QPushButton*>(QStringLiteral("ok"));
            QVERIFY(ok);
            QCOMPARE(ok->text(), QStringLiteral("OK"));
            QVERIFY(ok->isDefault());
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        qt_dialogs()->About(nullptr);
        QCOMPARE(title, QStringLiteral("About Dravel"));
        QCOMPARE(labels.mid(0, 2), (QStringList{QStringLiteral("Dravel Version 1.0"),
                                                QStringLiteral("Released under the MIT License")}));
        // And a link to the manual.
        QCOMPARE(labels.size(), 3);
        QVERIFY(labels[2].contains(QStringLiteral("<a href=\"manual\">The manual</a>")));
        // The installed icon's own 32-pixel picture, not a stand-in.
        const QImage installed(QString::fromUtf8(DRAVEL_ICON_DIR) +
                               QStringLiteral("/dravel-32.png"));
        // Without this a missing file and an empty picture, both null images, would compare as
        // equal.
        QVERIFY(!installed.isNull());
        // Both go to one format first, because images that differ in format compare as unequal
        // even with the same pixels.
        QCOMPARE(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 installed.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
