#pragma once

// The program's manual in its own window: the manual page dravel(1), rendered from the same
// text that is installed as the man page, so the two never differ.

#include <QString>

class QWidget;

/// The manual page's roff text as HTML: the few requests it uses (.TH, .SH, .PP, .TP, .B, .I and
/// the alternating .BR, .RB, .IR, .RI, .BI, .IB) and the escapes \fB, \fI, \fR, \-, \e and \c.
QString ManPageToHtml(const QString& roff);

/// The manual of the program (built into it), as HTML.
QString ManualHtml();

/// Shows the manual in a window of its own beside the main window (one at a time).
void ShowManualWindow(QWidget* parent);
