// The "Set IP addresses" dialog: the device, named as in the Reboot dialog,
// and the address, mask, gateway and DHCP choice it is to take.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/device.h"
#include "platform/addr_table.h"
#include "ui/DlgDeviceTarget.h"

class QLabel;

namespace Ui {
class CDlgSetIPAddresses;
}

class CDlgSetIPAddresses : public CDlgDeviceTarget {
    Q_OBJECT
public:
    explicit CDlgSetIPAddresses(QWidget* pParent);
    ~CDlgSetIPAddresses() override;

    // Set: the entries are checked; a refused one keeps the dialog open.
    void accept() override;

    setip_target m_target{};
    std::uint32_t m_dwNewIP = 0;
    std::uint32_t m_dwSubnet = 0;
    std::uint32_t m_dwGateway = 0;
    int m_bUseDHCP = 0;

    // What the window knows beside the target: the selected device (its
    // name and type are shown) and every device found, whether the table's
    // filter shows it or not, for the hints.
    std::optional<device> m_device;
    std::vector<device> m_listed;

protected:
    bool ReadControls() override;
    void ShowValues() override;
    void OnInitDialog() override;

private:
    void ShowDeviceAndHints();
    void UpdateHints();

    std::unique_ptr<Ui::CDlgSetIPAddresses> m_ui;
    QLabel* m_lblDevice = nullptr;
    QLabel* m_lblHints = nullptr;
    std::vector<ipv4_addr_row> m_local;
};
