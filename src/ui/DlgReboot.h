// The "Reboot remote device" dialog (template 129): names the device by MAC
// or, across routers, by IPv4 address.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

#include "ui/DialogBase.h"

class QCheckBox;
class QLineEdit;
class CIPAddressCtrl;

namespace Ui {
class CDlgReboot;
}

struct reboot_target {
    std::uint8_t mac[6];     // all zero when named by IP
    std::uint32_t ip;        // host order; 0 when named by MAC
    std::uint16_t port;      // typed in IP mode; no command uses it
    std::int32_t across_router;
};

class CDlgReboot : public CDialog {
    Q_OBJECT
public:
    explicit CDlgReboot(QWidget* pParent);
    ~CDlgReboot() override;

    void OnAcrossRouterClicked();
    void OnSendClicked();

    reboot_target m_target{};
    QLineEdit* m_editMAC = nullptr;
    QString m_strMAC;
    CIPAddressCtrl* m_ipRemote = nullptr;
    std::uint32_t m_dwRemoteIP = 0;
    QLineEdit* m_editPort = nullptr;
    std::uint32_t m_nPort = 0;
    QCheckBox* m_chkAcrossRouter = nullptr;
    int m_bAcrossRouter = 0;

protected:
    bool DoDataExchange(bool bSaveAndValidate) override;
    bool OnInitDialog() override;

private:
    std::unique_ptr<Ui::CDlgReboot> m_ui;
};
