// The "Set IP addresses" dialog (template 130): the device, named as in the
// Reboot dialog, and the address, mask, gateway and DHCP choice it is to take.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

#include "ui/DialogBase.h"

class QCheckBox;
class QLineEdit;
class CIPAddressCtrl;

namespace Ui {
class CDlgSetIPAddresses;
}

struct setip_target {
    std::uint8_t mac[6];     // all zero when named by IP
    std::uint32_t ip;        // host order; 0 when named by MAC
    std::uint16_t port;      // typed in IP mode; no command uses it
    std::int32_t across_router;
    std::uint32_t new_ip;    // host order
    std::uint32_t subnet;    // host order
    std::uint32_t gateway;   // host order
    std::int32_t use_dhcp;
};

class CDlgSetIPAddresses : public CDialog {
    Q_OBJECT
public:
    explicit CDlgSetIPAddresses(QWidget* pParent);
    ~CDlgSetIPAddresses() override;

    void OnAcrossRouterClicked();
    void OnSetClicked();

    setip_target m_target{};
    QLineEdit* m_editMAC = nullptr;
    QString m_strMAC;
    CIPAddressCtrl* m_ipRemote = nullptr;
    std::uint32_t m_dwRemoteIP = 0;
    QLineEdit* m_editPort = nullptr;
    std::uint32_t m_nPort = 0;
    QCheckBox* m_chkAcrossRouter = nullptr;
    int m_bAcrossRouter = 0;
    CIPAddressCtrl* m_ipNewIP = nullptr;
    std::uint32_t m_dwNewIP = 0;
    CIPAddressCtrl* m_ipSubnet = nullptr;
    std::uint32_t m_dwSubnet = 0;
    CIPAddressCtrl* m_ipGateway = nullptr;
    std::uint32_t m_dwGateway = 0;
    int m_bUseDHCP = 0;

protected:
    bool DoDataExchange(bool bSaveAndValidate) override;
    bool OnInitDialog() override;

private:
    std::unique_ptr<Ui::CDlgSetIPAddresses> m_ui;
};
