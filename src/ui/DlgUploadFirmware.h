// The "Upload firmware using TFTP" dialog: the device's address and TFTP
// port, whether to reboot it first, and the firmware file.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

#include "net/tftp_upload.h"
#include "ui/dialog_fields.h"

namespace Ui {
class CDlgUploadFirmware;
}

struct upload_target {
    std::uint32_t ip = 0;     // host order
    std::uint16_t port = 0;
    std::int32_t reboot = 0;  // nonzero: reboot the device before the upload
    QString file_name;
    tftp_settings settings;   // the upload's options, from "Advanced..."
};

class CDlgUploadFirmware : public CFirstShowDialog {
    Q_OBJECT
public:
    explicit CDlgUploadFirmware(QWidget* pParent);
    ~CDlgUploadFirmware() override;

    void OnBrowseClicked();
    // Upload: the entries are checked; a refused one keeps the dialog open.
    void accept() override;

    upload_target m_target;
    std::uint32_t m_dwRemoteIP = 0;
    std::uint32_t m_nPort = 0;
    int m_bSendReboot = 0;
    QString m_strFileName;

protected:
    void OnInitDialog() override;

private:
    // Controls to values; the port is read first, and when it cannot be
    // read nothing else is. Values to controls.
    bool ReadControls();
    void ShowValues();

    std::unique_ptr<Ui::CDlgUploadFirmware> m_ui;
};
