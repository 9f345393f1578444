#include "ui/DlgSetIPAddresses.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>


#include "ui/IPAddressCtrl.h"
#include "ui/resource.h"
#include "ui_set_ip.h"

CDlgSetIPAddresses::CDlgSetIPAddresses(QWidget* pParent)
    : CDlgDeviceTarget(pParent), m_ui(new Ui::CDlgSetIPAddresses) {
    m_ui->setupUi(this);
    BindTargetControls(m_ui->editMAC, m_ui->ipRemote, m_ui->editPort, m_ui->chkAcrossRouter);
    m_ipNewIP = m_ui->ipNewIP;
    m_ipSubnet = m_ui->ipSubnet;
    m_ipGateway = m_ui->ipGateway;
    FinishTemplate(m_ui->btnSet);
    connect(m_ui->btnSet, &QPushButton::clicked, this, &CDlgSetIPAddresses::OnSetClicked);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &CDlgSetIPAddresses::reject);
}

CDlgSetIPAddresses::~CDlgSetIPAddresses() = default;

bool CDlgSetIPAddresses::DoDataExchange(bool bSaveAndValidate) {
    // The port comes first: when it cannot be read, no member has changed.
    if (!DDX_Text(bSaveAndValidate, this, m_editPort, m_nPort)) return false;
    DDX_IPAddress(bSaveAndValidate, m_ipSubnet, m_dwSubnet);
    DDX_Text(bSaveAndValidate, m_editMAC, m_strMAC);
    DDX_IPAddress(bSaveAndValidate, m_ipRemote, m_dwRemoteIP);
    DDX_Check(bSaveAndValidate, m_ui->chkUseDHCP, m_bUseDHCP);
    DDX_Check(bSaveAndValidate, m_chkAcrossRouter, m_bAcrossRouter);
    DDX_IPAddress(bSaveAndValidate, m_ipNewIP, m_dwNewIP);
    DDX_IPAddress(bSaveAndValidate, m_ipGateway, m_dwGateway);
    return true;
}

bool CDlgSetIPAddresses::OnInitDialog() {
    LoadTarget(m_target);
    m_dwNewIP = m_target.new_ip;
    m_dwSubnet = m_target.subnet;
    m_dwGateway = m_target.gateway;
    m_bUseDHCP = m_target.use_dhcp;
    // The new settings and the DHCP box are never disabled.
    ShowTarget();
    return true;
}

void CDlgSetIPAddresses::OnSetClicked() {
    if (!UpdateData(true)) return;
    if (!StoreTarget(m_target)) return;
    // Neither the address, the mask nor the gateway is checked; a blank entry is 0.0.0.0.
    m_target.new_ip = m_dwNewIP;
    m_target.subnet = m_dwSubnet;
    m_target.gateway = m_dwGateway;
    m_target.use_dhcp = m_bUseDHCP;
    EndDialog(IDOK);
}
