/*
 * Moves a device target between a record, the member values and the controls. A derived dialog
 * calls BindTargetControls once, then LoadTarget and ShowTarget on opening, and ReadControls and
 * StoreTarget on accepting. ReadControls and ShowValues are virtual, so the calls made here also
 * carry the derived dialog's own entries.
 */
#include "ui/DlgDeviceTarget.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpressionValidator>

#include <limits>
#include <string>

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
    // Setting the box from code, as ShowValues does, emits toggled but not clicked; a toggled
    // connection would read the controls back while a derived dialog's entries are still unfilled.
    connect(m_chkAcrossRouter, &QCheckBox::clicked, this, &CDlgDeviceTarget::OnAcrossRouterClicked);
}

void CDlgDeviceTarget::LoadTarget(const reboot_target& t) {
    const target_entries e = entries_of(t);
    m_strMAC = QString::fromStdString(e.mac);
    m_dwRemoteIP = e.remote_ip;
    m_nPort = e.port;
    m_bAcrossRouter = e.across_router;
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
    // Comes after ShowValues because it reads the controls back into the members; run first, it
    // could replace the loaded values with those of blank entries.
    OnAcrossRouterClicked();
}

void CDlgDeviceTarget::OnAcrossRouterClicked() {
    if (!ReadControls()) return;
    m_editMAC->setEnabled(m_bAcrossRouter == 0);
    m_ipRemote->setEnabled(m_bAcrossRouter == 1);
    m_editPort->setEnabled(m_bAcrossRouter == 1);
}

bool CDlgDeviceTarget::StoreTarget(reboot_target& t) {
    std::string error;
    if (store_target({m_strMAC.toStdString(), m_dwRemoteIP, m_nPort, m_bAcrossRouter}, t, error)) return true;
    QMessageBox::critical(this, QStringLiteral("Error"), QString::fromStdString(error));
    return false;
}
