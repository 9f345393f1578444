// "Upload firmware to N devices": the firmware file, whether to reboot each
// device first, and how many transfers run at once; the devices that share
// an address (and so get nothing) listed under it. A dialog made at run time.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "dialog_base.h"
#include "net/tftp_upload.h"

class CDlgUploadMany : public dialog_base {
public:
    // `shared`: a line for each address that more than one device answers at.
    CDlgUploadMany(HWND parent, std::size_t devices, std::vector<std::string> shared);

    std::string m_file;  // UTF-8; the dialog opens with it
    bool m_rebootFirst = false;
    int m_parallel = 8;
    tftp_settings m_settings;  // the upload's options, from "Advanced..."

private:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnBrowse();
    void OnUpload();

    std::size_t m_devices;
    std::vector<std::string> m_shared;
};
