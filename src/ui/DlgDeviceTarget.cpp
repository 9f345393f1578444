#include "ui/DlgDeviceTarget.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpressionValidator>

#include <cstring>
#include <limits>

#include "net/mac_text.h"
#include "net/proto.h"
#include "ui/IPAddressCtrl.h"
#include "ui/dialog_fields.h"

void CDlgDeviceTarget::BindTargetControls(QLineEdit* mac, CIPAddressCtrl* remote, QLineEdit* port,
                                          QCheckBox* across) {
    m_editMAC = mac;
    m_ipRemote = remote;
    m_editPort = port;
    m_chkAcrossRouter = across;
    m_editMAC->setMaxLength(std::numeric_limits<int>::max());
    m_editPort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    FitToDigits(m_editPort, 6);
    connect(m_chkAcrossRouter, &QCheckBox::clicked, this, &CDlgDeviceTarget::OnAcrossRouterClicked);
}

void CDlgDeviceTarget::LoadTarget(const reboot_target& t) {
    m_strMAC = QString::fromStdString(mac_format(t.mac));
    m_dwRemoteIP = t.ip;
    m_nPort = t.port;
    m_bAcrossRouter = t.across_router;
    if (m_nPort == 0) m_nPort = PROTO_PORT;
}

bool CDlgDeviceTarget::ReadControls() {
    if (!ReadUIntEntry(this, m_editPort, m_nPort)) return false;
    m_strMAC = m_editMAC->text();
    m_ipRemote->GetAddress(m_dwRemoteIP);
    m_bAcrossRouter = m_chkAcrossRouter->isChecked() ? 1 : 0;
    return true;
}

void CDlgDeviceTarget::ShowValues() {
    m_editPort->setText(QString::number(m_nPort));
    m_editMAC->setText(m_strMAC);
    m_ipRemote->SetAddress(m_dwRemoteIP);
    m_chkAcrossRouter->setChecked(m_bAcrossRouter != 0);
}

void CDlgDeviceTarget::ShowTarget() {
    ShowValues();
    if (m_dwRemoteIP != 0) m_chkAcrossRouter->setEnabled(false);
    OnAcrossRouterClicked();
}

void CDlgDeviceTarget::OnAcrossRouterClicked() {
    if (!ReadControls()) return;
    m_editMAC->setEnabled(m_bAcrossRouter == 0);
    m_ipRemote->setEnabled(m_bAcrossRouter == 1);
    m_editPort->setEnabled(m_bAcrossRouter == 1);
}

bool CDlgDeviceTarget::StoreTarget(reboot_target& t) {
    if (m_bAcrossRouter != 0) {
        std::memset(t.mac, 0, sizeof t.mac);
        t.ip = m_dwRemoteIP;
        t.port = static_cast<std::uint16_t>(m_nPort & 0xFFFF);
    } else {
        mac_bytes mac{};
        const mac_parse_result r = mac_parse(m_strMAC.toStdString(), mac);
        if (r != MAC_PARSED) {
            QMessageBox::critical(this, QStringLiteral("Error"), QString::fromLatin1(mac_parse_message(r)));
            return false;
        }
        std::memcpy(t.mac, mac.data(), sizeof t.mac);
        t.ip = 0;
        t.port = 0;
    }
    t.across_router = m_bAcrossRouter;
    return true;
}
