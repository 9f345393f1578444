#include "ui/DlgSetIPAddresses.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <cstring>
#include <limits>

#include "net/mac_text.h"
#include "net/proto.h"
#include "ui/IPAddressCtrl.h"
#include "ui/resource.h"
#include "ui_set_ip.h"

CDlgSetIPAddresses::CDlgSetIPAddresses(QWidget* pParent) : CDialog(pParent), m_ui(new Ui::CDlgSetIPAddresses) {
    m_ui->setupUi(this);
    m_editMAC = m_ui->editMAC;
    m_ipRemote = m_ui->ipRemote;
    m_editPort = m_ui->editPort;
    m_chkAcrossRouter = m_ui->chkAcrossRouter;
    m_ipNewIP = m_ui->ipNewIP;
    m_ipSubnet = m_ui->ipSubnet;
    m_ipGateway = m_ui->ipGateway;
    m_editMAC->setMaxLength(std::numeric_limits<int>::max());
    m_editPort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    FinishTemplate(m_ui->btnSet);
    connect(m_chkAcrossRouter, &QCheckBox::clicked, this, &CDlgSetIPAddresses::OnAcrossRouterClicked);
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
    m_strMAC = QString::fromStdString(mac_format(m_target.mac));
    m_dwRemoteIP = m_target.ip;
    m_nPort = m_target.port;
    m_bAcrossRouter = m_target.across_router;
    m_dwNewIP = m_target.new_ip;
    m_dwSubnet = m_target.subnet;
    m_dwGateway = m_target.gateway;
    m_bUseDHCP = m_target.use_dhcp;
    if (m_nPort == 0) m_nPort = PROTO_PORT;
    UpdateData(false);
    // A device whose address is known is addressed by MAC.
    if (m_dwRemoteIP != 0) m_chkAcrossRouter->setEnabled(false);
    OnAcrossRouterClicked();
    return true;
}

void CDlgSetIPAddresses::OnAcrossRouterClicked() {
    if (!UpdateData(true)) return;
    m_editMAC->setEnabled(m_bAcrossRouter == 0);
    m_ipRemote->setEnabled(m_bAcrossRouter == 1);
    m_editPort->setEnabled(m_bAcrossRouter == 1);
}

void CDlgSetIPAddresses::OnSetClicked() {
    if (!UpdateData(true)) return;
    if (m_bAcrossRouter != 0) {
        std::memset(m_target.mac, 0, sizeof m_target.mac);
        m_target.ip = m_dwRemoteIP;
        m_target.port = static_cast<std::uint16_t>(m_nPort & 0xFFFF);
    } else {
        mac_bytes mac{};
        const mac_parse_result r = mac_parse(m_strMAC.toStdString(), mac);
        if (r != MAC_PARSED) {
            QMessageBox::critical(this, QStringLiteral("Error"), QString::fromLatin1(mac_parse_message(r)));
            return;
        }
        std::memcpy(m_target.mac, mac.data(), 6);
        m_target.ip = 0;
        m_target.port = 0;
    }
    m_target.across_router = m_bAcrossRouter;
    m_target.new_ip = m_dwNewIP;
    m_target.subnet = m_dwSubnet;
    m_target.gateway = m_dwGateway;
    m_target.use_dhcp = m_bUseDHCP;
    EndDialog(IDOK);
}
