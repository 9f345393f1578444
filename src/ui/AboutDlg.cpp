#include "ui/AboutDlg.h"

#include <QLayout>

#include "ui/PelodrixDlg.h"
#include "ui/controls.h"
#include "ui/screen_fit.h"
#include "ui_about.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_ui(new Ui::CAboutDlg) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    ensurePolished();
    m_ui->appIcon->setPixmap(LoadAppIcon().pixmap(dialog_units(font()).size(20, 20).height()));
    dialog_units(font()).apply(this);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    KeepOnScreen(this);
}

CAboutDlg::~CAboutDlg() = default;

int CAboutDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CAboutDlg::UpdateData(bool bSaveAndValidate) {
    if (bSaveAndValidate)
        m_strVersion = m_ui->version->text();
    else
        m_ui->version->setText(m_strVersion);
}

bool CAboutDlg::OnInitDialog() {
    m_strVersion = QStringLiteral("Quorvatin locator - Pelodrix, Version 3.1");
    UpdateData(false);
    return true;
}
