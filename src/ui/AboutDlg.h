// The About box (template 100): the program's name and version.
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

    int DoModal();

    QString m_strVersion;

protected:
    void UpdateData(bool bSaveAndValidate);
    bool OnInitDialog();

private:
    std::unique_ptr<Ui::CAboutDlg> m_ui;
};
