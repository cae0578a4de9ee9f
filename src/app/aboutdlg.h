#pragma once

#include <QDialog>

/// "About Dravel": the icon, the version text, the licence and one OK button.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
