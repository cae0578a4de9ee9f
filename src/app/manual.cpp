/*
 * Turns the manual page from its roff source into HTML and shows it in a window of its own.
 * ShowManualWindow gets the text from ManualHtml, which reads the page from the program's
 * resources and passes it to ManPageToHtml. That goes through the page line by line: Arguments
 * splits a request into words, Fonts and Styled set them in their fonts, and Inline turns the
 * escapes within a piece into tags. A few flags carry over between lines, since a list, its term
 * or a joined line spans several. Requests it does not know are dropped.
 */
#include "app/manual.h"

#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// The escapes of one line of text, the HTML of it escaped first.
QString Inline(const QString& text) {
    QString out;
    QString open;  // the tag of the font now in force, empty for roman
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A backslash as the last character has nothing to escape and is put out as it is.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[++i];
            if (next == QLatin1Char('f') && i + 1 < text.size()) {
                const QChar font = text[++i];
                if (!open.isEmpty())
                    out += QStringLiteral("</%1>").arg(open);
                open = font == QLatin1Char('B')   ? QStringLiteral("b")
                       : font == QLatin1Char('I') ? QStringLiteral("i")
                                                  : QString();
                if (!open.isEmpty())
                    out += QStringLiteral("<%1>").arg(open);
            } else if (next == QLatin1Char('e')) {
                out += QLatin1Char('\\');
            } else if (next == QLatin1Char('-')) {
                out += QLatin1Char('-');
            } else if (next != QLatin1Char('c') && next != QLatin1Char('&')) {
                // \c and \& leave no trace in the text; the caller looks for \c at the end of a
                // line itself. Another unknown escape gives the character after the backslash.
                out += QString(next).toHtmlEscaped();
            }
            continue;
        }
        // Escaped one character at a time, so that the tags added here are not escaped along with
        // the text.
        out += QString(c).toHtmlEscaped();
    }
    // Closes a font left open, so each piece is balanced and can be put inside other tags.
    if (!open.isEmpty())
        out += QStringLiteral("</%1>").arg(open);
    return out;
}

// The arguments of a request: words, or "quoted words".
QStringList Arguments(const QString& rest) {
    QStringList words;
    QString word;
    bool quoted = false;
    // Tells an empty quoted word from no word at all. The text a  "b c" "" gives the three words
    // a, b c and an empty one, while the double blank after a adds none.
    bool any = false;
    for (const QChar c : rest) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (any || !word.isEmpty())
                words << word;
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    // The last word has no blank after it; a quote never closed runs to the end of the line.
    if (any || !word.isEmpty())
        words << word;
    return words;
}

QString Styled(const QString& tag, const QString& text) {
    // Both values go into one call of arg, so a %1 within the text is not taken for a placeholder.
    return tag.isEmpty() ? Inline(text) : QStringLiteral("<%1>%2</%1>").arg(tag, Inline(text));
}

// .B, .I and the alternating requests: each argument in turn in one of the two fonts.
QString Fonts(const QString& request, const QStringList& words) {
    auto tag = [](QChar font) {
        return font == QLatin1Char('B')   ? QStringLiteral("b")
               : font == QLatin1Char('I') ? QStringLiteral("i")
                                          : QString();
    };
    QString out;
    for (int i = 0; i < words.size(); ++i) {
        // The request has to be one or two letters long, which the caller checks. BR with dravel
        // and (1) gives <b>dravel</b>(1), without a blank; B with two words sets both bold with a
        // blank between.
        const QChar font = request.size() == 1 ? request[0] : request[i % 2];
        out += Styled(tag(font), words[i]);
        if (request.size() == 1 && i + 1 < words.size())
            out += QLatin1Char(' ');
    }
    return out;
}

}  // namespace

QString ManPageToHtml(const QString& roff) {
    QString html;
    QString title;
    bool in_list = false;    // inside <dl>
    bool term_next = false;  // the next line is a .TP's term
    bool in_term = false;
    bool joined = false;      // the last line ended in \c: no blank before the next one
    bool block_start = true;  // nothing of the paragraph, term or heading yet
    auto text_out = [&](const QString& piece) {
        // The first text after .TP opens the term. Otherwise a line break in the source counts as
        // a blank, except at the start of a block or after \c.
        if (term_next) {
            html += QStringLiteral("<dt>");
            term_next = false;
            in_term = true;
        } else if (!block_start && !joined) {
            html += QLatin1Char(' ');
        }
        html += piece;
        joined = false;
        block_start = false;
    };
    auto end_term = [&] {
        if (in_term) {
            html += QStringLiteral("</dt><dd>");
            in_term = false;
            block_start = true;
        }
    };
    auto end_list = [&] {
        if (in_list) {
            // A term still open is closed first, so that there is a <dd> for the closing tag to
            // match.
            end_term();
            html += QStringLiteral("</dd></dl>");
            in_list = false;
        }
    };
    for (const QString& line : roff.split(QLatin1Char('\n'))) {
        const bool continues = line.endsWith(QStringLiteral("\\c"));
        if (line.startsWith(QStringLiteral(".\\\"")) || line == QStringLiteral("."))
            continue;
        // A line of plain text. A term before it ends here, so the text becomes the start of the
        // description.
        if (!line.startsWith(QLatin1Char('.'))) {
            if (in_term && !term_next)
                end_term();
            text_out(Inline(line));
            joined = continues;
            continue;
        }
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        // Without a blank the whole rest of the line is the request: .PP gives PP, and .B -n gives
        // B with the argument -n.
        const QString request = line.mid(1, space < 0 ? -1 : space - 1);
        const QStringList words = Arguments(space < 0 ? QString() : line.mid(space + 1));
        if (request == QStringLiteral("TH")) {
            // .TH DRAVEL 1 gives dravel(1). An argument that is not there counts as empty.
            title = words.value(0).toLower() + QStringLiteral("(") + words.value(1) +
                    QStringLiteral(")");
        } else if (request == QStringLiteral("SH")) {
            end_list();
            html += QStringLiteral("<h2>%1</h2>").arg(Inline(words.join(QLatin1Char(' '))));
            block_start = true;
        } else if (request == QStringLiteral("PP")) {
            end_list();
            html += QStringLiteral("<p>");
            block_start = true;
        } else if (request == QStringLiteral("TP")) {
            // The first .TP opens the list, a later one closes the description before it. The
            // lines .TP, .B -n and Count. give <dl><dt><b>-n</b></dt><dd>Count., and end_list adds
            // the closing tags.
            if (!in_list) {
                html += QStringLiteral("<dl>");
                in_list = true;
            } else {
                end_term();
                html += QStringLiteral("</dd>");
            }
            term_next = true;
            block_start = true;
        } else if (request.size() <= 2 && !request.isEmpty() &&
                   QStringLiteral("BIR").contains(request[0]) &&
                   (request.size() == 1 || QStringLiteral("BIR").contains(request[1]))) {
            const bool after_term = in_term;
            text_out(Fonts(request, words));
            joined = continues;
            // A term set by a font request ends with its line. With \c at the end it stays open,
            // and a following font request adds to it.
            if ((after_term || in_term) && !continues)
                end_term();
        }
    }
    // A page can end within a list, with no heading after it to close the list.
    end_list();
    // The title is still raw text and is escaped here; the body already holds tags and must not
    // be.
    return QStringLiteral("<html><head><title>%1</title></head><body><h1>%1</h1>%2</body></html>")
        .arg(title.toHtmlEscaped(), html);
}

QString ManualHtml() {
    // A path starting with :/ names a resource compiled into the program, so no installed file is
    // needed.
    QFile page(QStringLiteral(":/manual/dravel.1"));
    if (!page.open(QIODevice::ReadOnly))
        return QStringLiteral("<p>The manual is not built into this program: see dravel(1).</p>");
    return ManPageToHtml(QString::fromUtf8(page.readAll()));
}

void ShowManualWindow(QWidget* parent) {
    // Becomes null by itself when the dialog is deleted, which WA_DeleteOnClose causes on closing.
    // A second call while the window is open brings it to the front; one after closing builds it
    // anew.
    static QPointer<QDialog> window;
    if (window) {
        window->raise();
        window->activateWindow();
        return;
    }
    window = new QDialog(parent);
    window->setObjectName(QStringLiteral("manual"));
    window->setWindowTitle(QStringLiteral("Dravel Manual"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* text = new QTextBrowser(window);
    text->setObjectName(QStringLiteral("manualText"));
    text->setAccessibleName(QStringLiteral("Manual"));
    text->setHtml(ManualHtml());
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(text);
    window->resize(640, 560);
    // Returns at once, so the main window stays usable beside the manual.
    window->show();
}
