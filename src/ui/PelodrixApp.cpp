#include "ui/PelodrixApp.h"

#include <QCoreApplication>

#include "ui/PelodrixDlg.h"

CPelodrixApp theApp;

CPelodrixApp::CPelodrixApp() = default;

bool CPelodrixApp::InitInstance() {
    // The per-user settings key is named and never read or written.
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));

    CPelodrixDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    // Leaving destroys the window object: the workers are stopped and the
    // registry emptied before the application ends.
    return false;
}
