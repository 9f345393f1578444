// The main window's "Diagnose...": where it is offered, and how the doctor's
// probe and the window's own operations keep out of each other's way.
#include <QPushButton>

#include "ui/DlgDoctor.h"
#include "ui/PelodrixDlg.h"
#include "ui_main_window.h"

bool CPelodrixDlg::DoctorRunning() const { return m_doctor != nullptr && m_doctor->Running(); }

void CPelodrixDlg::OfferDiagnose(bool offer) { m_ui->btnDiagnose->setVisible(offer); }

void CPelodrixDlg::OnDiagnose() {
    if (DoctorRunning()) {
        m_doctor->show();
        m_doctor->raise();
        m_doctor->activateWindow();
        return;
    }
    if (OperationRunning()) {
        SetStatusDetail(QString::fromLatin1(OPERATION_BUSY_TEXT));
        return;
    }
    if (m_doctor == nullptr) {
        // Busy is asked without the doctor itself: it is idle when it asks.
        m_doctor = new CDlgDoctor(this, [this] {
            return m_controller->OperationRunning() || CampaignRunning();
        });
        // The buttons that start a scan or a transfer wait for its end.
        connect(m_doctor, &CDlgDoctor::runningChanged, this, [this](bool) { EnableButtons(!OperationRunning()); });
    }
    m_doctor->show();
    m_doctor->raise();
    m_doctor->activateWindow();
    m_doctor->Start();
}
