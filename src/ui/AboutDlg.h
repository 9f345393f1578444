// The About box: the program's name and version.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class CAboutDlg;
}  // namespace Ui

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    QString m_strVersion;

private:
    std::unique_ptr<Ui::CAboutDlg> m_ui;
};
