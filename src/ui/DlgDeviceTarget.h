// What the Reboot and Set IP addresses dialogs share: the device named by its
// MAC address or, across routers, by its IPv4 address, with the remote port
// entry and the check box that switches between the two.
#pragma once

#include <QString>

#include <cstdint>

#include "app/dialog_targets.h"
#include "ui/dialog_fields.h"

class QCheckBox;
class QLineEdit;
class CIPAddressCtrl;

class CDlgDeviceTarget : public CFirstShowDialog {
    Q_OBJECT
public:
    using CFirstShowDialog::CFirstShowDialog;

    // Enables the MAC entry when the box is clear, the address and port
    // entries when it is ticked; nothing changes when the entries cannot be read.
    void OnAcrossRouterClicked();

    QLineEdit* m_editMAC = nullptr;
    QString m_strMAC;
    CIPAddressCtrl* m_ipRemote = nullptr;
    std::uint32_t m_dwRemoteIP = 0;
    QLineEdit* m_editPort = nullptr;
    std::uint32_t m_nPort = 0;
    QCheckBox* m_chkAcrossRouter = nullptr;
    int m_bAcrossRouter = 0;

protected:
    // Controls to values, here those of the target. The port is read first:
    // when it cannot be read the user has been told, the focus is on it, and
    // no value has changed.
    virtual bool ReadControls();
    // Values to controls, here those of the target.
    virtual void ShowValues();

    // Hooks up the entries of the form: the MAC entry without a length
    // limit, the port entry taking digits only, and the check box.
    void BindTargetControls(QLineEdit* mac, CIPAddressCtrl* remote, QLineEdit* port, QCheckBox* across);
    // The values from `t` (an empty port shows as 17784).
    void LoadTarget(const reboot_target& t);
    // Shows the values, locks the check box for a device whose address is
    // known (it is addressed by MAC), and sets the entries' states.
    void ShowTarget();
    // The target from the values read last: by address when the box is
    // ticked, else by the typed MAC, which is refused with its message box
    // (false) when it does not read.
    bool StoreTarget(reboot_target& t);
};
