// The "Reboot remote device" dialog: names the device by MAC or, across
// routers, by IPv4 address.
#pragma once

#include <memory>

#include "ui/DlgDeviceTarget.h"

namespace Ui {
class CDlgReboot;
}

class CDlgReboot : public CDlgDeviceTarget {
    Q_OBJECT
public:
    explicit CDlgReboot(QWidget* pParent);
    ~CDlgReboot() override;

    // Send: the entries are checked; a refused one keeps the dialog open.
    void accept() override;

    reboot_target m_target{};

protected:
    void OnInitDialog() override;

private:
    std::unique_ptr<Ui::CDlgReboot> m_ui;
};
