#include "ui/AboutDlg.h"

#include <QFontMetrics>

#include "ui/PelodrixDlg.h"
#include "ui/dialog_fields.h"
#include "ui_about.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_ui(new Ui::CAboutDlg) {
    m_ui->setupUi(this);
    ensurePolished();
    // The icon is two and a half lines of the dialog's text high.
    m_ui->appIcon->setPixmap(LoadAppIcon().pixmap(fontMetrics().height() * 5 / 2));
    m_strVersion = QStringLiteral("Quorvatin locator - Pelodrix, Version 3.1");
    m_ui->version->setText(m_strVersion);
    SetFixedDialogFrame(this);
}

CAboutDlg::~CAboutDlg() = default;
