// The "Reboot remote device" dialog (template 129): names the device by MAC
// or, across routers, by IPv4 address.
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

    void OnSendClicked();

    reboot_target m_target{};

protected:
    bool DoDataExchange(bool bSaveAndValidate) override;
    bool OnInitDialog() override;

private:
    std::unique_ptr<Ui::CDlgReboot> m_ui;
};
