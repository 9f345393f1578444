/*
 * Ties the reboot form to the shared target handling: m_target fills the entries on opening and
 * takes them back on Send once they pass the checks.
 */
#include "ui/DlgReboot.h"

#include <QPushButton>

#include "ui/dialog_fields.h"
#include "ui_reboot.h"

CDlgReboot::CDlgReboot(QWidget* pParent) : CDlgDeviceTarget(pParent), m_ui(new Ui::CDlgReboot) {
    m_ui->setupUi(this);
    BindTargetControls(m_ui->editMAC, m_ui->ipRemote, m_ui->editPort, m_ui->chkAcrossRouter);
    SetFixedDialogFrame(this);
    connect(m_ui->btnSend, &QPushButton::clicked, this, &CDlgReboot::accept);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &CDlgReboot::reject);
}

CDlgReboot::~CDlgReboot() = default;

void CDlgReboot::OnInitDialog() {
    LoadTarget(m_target);
    ShowTarget();
    m_ui->btnSend->setFocus(Qt::TabFocusReason);
}

// Both steps tell the user about their own failure, so the early returns add no message.
void CDlgReboot::accept() {
    if (!ReadControls()) return;
    if (!StoreTarget(m_target)) return;
    QDialog::accept();
}
