#include "ui/DlgReboot.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "ui/IPAddressCtrl.h"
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

bool CDlgReboot::ReadControls() {
    if (!ReadUIntEntry(this, m_editPort, m_nPort)) return false;
    ReadTargetControls();
    return true;
}

void CDlgReboot::ShowValues() { ShowTargetValues(); }

void CDlgReboot::OnInitDialog() {
    LoadTarget(m_target);
    ShowTarget();
    m_ui->btnSend->setFocus(Qt::TabFocusReason);
}

void CDlgReboot::accept() {
    if (!ReadControls()) return;
    if (!StoreTarget(m_target)) return;
    QDialog::accept();
}
