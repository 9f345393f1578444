#include "ui/DlgReboot.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>


#include "ui/IPAddressCtrl.h"
#include "ui/resource.h"
#include "ui_reboot.h"

CDlgReboot::CDlgReboot(QWidget* pParent) : CDlgDeviceTarget(pParent), m_ui(new Ui::CDlgReboot) {
    m_ui->setupUi(this);
    BindTargetControls(m_ui->editMAC, m_ui->ipRemote, m_ui->editPort, m_ui->chkAcrossRouter);
    FinishTemplate(m_ui->btnSend);
    connect(m_ui->btnSend, &QPushButton::clicked, this, &CDlgReboot::OnSendClicked);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &CDlgReboot::reject);
}

CDlgReboot::~CDlgReboot() = default;

bool CDlgReboot::DoDataExchange(bool bSaveAndValidate) {
    // The port comes first: when it cannot be read, no member has changed.
    if (!DDX_Text(bSaveAndValidate, this, m_editPort, m_nPort)) return false;
    DDX_Text(bSaveAndValidate, m_editMAC, m_strMAC);
    DDX_IPAddress(bSaveAndValidate, m_ipRemote, m_dwRemoteIP);
    DDX_Check(bSaveAndValidate, m_chkAcrossRouter, m_bAcrossRouter);
    return true;
}

bool CDlgReboot::OnInitDialog() {
    LoadTarget(m_target);
    ShowTarget();
    return true;
}

void CDlgReboot::OnSendClicked() {
    if (!UpdateData(true)) return;
    if (!StoreTarget(m_target)) return;
    EndDialog(IDOK);
}
