/*
 * Adds the new address, mask, gateway and DHCP choice to the shared target entries, with hints
 * that follow the typing. On opening, values go from m_target to the members, then to the
 * controls, and the hint signals are connected last. On Set they travel back through the members,
 * and m_target changes after the target and the new settings have both been accepted. Hints merely
 * inform; setip_refusal is what can block Set.
 */
#include "ui/DlgSetIPAddresses.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "net/device_text.h"
#include "net/ipv4.h"
#include "ops/setip_check.h"
#include "app/dialog_targets.h"
#include "ui/DeviceTableModel.h"
#include "ui/IPAddressCtrl.h"
#include "ui/setip_hints.h"
#include "ui/dialog_fields.h"
#include "ui_set_ip.h"

CDlgSetIPAddresses::CDlgSetIPAddresses(QWidget* pParent)
    : CDlgDeviceTarget(pParent), m_ui(new Ui::CDlgSetIPAddresses) {
    m_ui->setupUi(this);
    BindTargetControls(m_ui->editMAC, m_ui->ipRemote, m_ui->editPort, m_ui->chkAcrossRouter);
    SetFixedDialogFrame(this);
    connect(m_ui->btnSet, &QPushButton::clicked, this, &CDlgSetIPAddresses::accept);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &CDlgSetIPAddresses::reject);
}

CDlgSetIPAddresses::~CDlgSetIPAddresses() = default;

// Also runs on each click of the across-routers box, through the base class. The base part goes
// first, so an unreadable port leaves these four members untouched as well.
bool CDlgSetIPAddresses::ReadControls() {
    if (!CDlgDeviceTarget::ReadControls()) return false;
    m_ui->ipNewIP->GetAddress(m_dwNewIP);
    m_ui->ipSubnet->GetAddress(m_dwSubnet);
    m_ui->ipGateway->GetAddress(m_dwGateway);
    m_bUseDHCP = m_ui->chkUseDHCP->isChecked() ? 1 : 0;
    return true;
}

void CDlgSetIPAddresses::ShowValues() {
    CDlgDeviceTarget::ShowValues();
    m_ui->ipNewIP->SetAddress(m_dwNewIP);
    m_ui->ipSubnet->SetAddress(m_dwSubnet);
    m_ui->ipGateway->SetAddress(m_dwGateway);
    m_ui->chkUseDHCP->setChecked(m_bUseDHCP != 0);
}

void CDlgSetIPAddresses::OnInitDialog() {
    LoadTarget(m_target);
    // These members must be set before ShowTarget, which writes them to the controls and then
    // reads them back.
    m_dwNewIP = m_target.new_ip;
    m_dwSubnet = m_target.subnet;
    m_dwGateway = m_target.gateway;
    m_bUseDHCP = m_target.use_dhcp;
    // The new settings and the DHCP box are never disabled.
    ShowTarget();
    ShowDeviceAndHints();
    m_ui->btnSet->setFocus(Qt::TabFocusReason);
}

void CDlgSetIPAddresses::ShowDeviceAndHints() {
    auto* box = qobject_cast<QBoxLayout*>(layout());
    // Without a box layout neither label is made; m_lblHints stays null and UpdateHints returns at
    // once.
    if (box == nullptr) return;
    if (m_device) {
        m_lblDevice = new QLabel(this);
        m_lblDevice->setObjectName(QStringLiteral("labelDevice"));
        m_lblDevice->setTextFormat(Qt::PlainText);
        m_lblDevice->setText(QStringLiteral("%1 (%2)").arg(DeviceTableModel::CellText(*m_device, DeviceTableModel::col_name),
                                                         DeviceTableModel::CellText(*m_device, DeviceTableModel::col_type)));
        box->insertWidget(0, m_lblDevice);
    }
    m_lblHints = new QLabel(this);
    m_lblHints->setObjectName(QStringLiteral("labelHints"));
    m_lblHints->setTextFormat(Qt::PlainText);
    m_lblHints->setWordWrap(true);
    m_lblHints->setMaximumWidth(m_ui->ipNewIP->width() * 3);
    // Goes just before the layout's last item. The count is taken after the device label went in:
    // two items in the form make three with that label, so the hints get index 2.
    box->insertWidget(box->count() - 1, m_lblHints);
    // Read once per opening; later hints are worked out against this same list.
    read_ipv4_addr_table(m_local);
    for (CIPAddressCtrl* c : {m_ui->ipNewIP, m_ui->ipSubnet, m_ui->ipGateway})
        for (int i = 0; i < 4; ++i) connect(c->field(i), &QLineEdit::textChanged, this, &CDlgSetIPAddresses::UpdateHints);
    connect(m_ui->chkUseDHCP, &QCheckBox::toggled, this, &CDlgSetIPAddresses::UpdateHints);
    // The entries were filled before the connections existed, so the first hints need a direct
    // call.
    UpdateHints();
}

void CDlgSetIPAddresses::UpdateHints() {
    if (m_lblHints == nullptr) return;
    QStringList hints;
    // With DHCP the device takes whatever the server gives it.
    if (!m_ui->chkUseDHCP->isChecked()) {
        setip_plan plan;
        m_ui->ipNewIP->GetAddress(plan.new_ip);
        m_ui->ipSubnet->GetAddress(plan.subnet);
        m_ui->ipGateway->GetAddress(plan.gateway);
        // Points into m_device rather than at a copy; the plan is used up within this call.
        plan.device = m_device ? &*m_device : nullptr;
        plan.listed = m_listed;
        plan.local = m_local;
        hints = SetIPHints(plan);
    }
    m_lblHints->setText(hints.join(QLatin1Char('\n')));
    // Hidden when empty, so that the label takes no room in the layout.
    m_lblHints->setVisible(!hints.isEmpty());
}

void CDlgSetIPAddresses::accept() {
    if (!ReadControls()) return;
    // The device is named first; the target changes only when all is well.
    setip_target target = m_target;
    // Fills in the device part of the copy. If the new settings are refused below, the copy is
    // dropped and m_target keeps its former device.
    if (!StoreTarget(target)) return;
    if (const std::string refusal = setip_refusal(m_dwNewIP, m_dwSubnet, m_bUseDHCP != 0); !refusal.empty()) {
        QMessageBox::critical(this, QStringLiteral("Error"), QString::fromStdString(refusal));
        return;
    }
    // Replaces the whole record, so it must precede the assignments of the new settings, which the
    // copy still holds with their old values.
    m_target = target;
    // The gateway is not checked; a blank entry is 0.0.0.0.
    m_target.new_ip = m_dwNewIP;
    m_target.subnet = m_dwSubnet;
    m_target.gateway = m_dwGateway;
    m_target.use_dhcp = m_bUseDHCP;
    QDialog::accept();
}
