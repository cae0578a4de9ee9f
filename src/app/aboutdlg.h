#pragma once

#include <QDialog>

class CDialogs;

/// "About Dravel": the icon, the version text, the licence and one OK button.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    /// The manual link opens the manual through `dialogs`.
    explicit CAboutDlg(CDialogs& dialogs, QWidget* parent = nullptr);
};
