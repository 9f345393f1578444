// The About box and the three operation dialogs, each on its template of
// res/pelodrix.rc. The main window fills in a dialog's m_target before it
// opens and reads it back once it has ended with IDOK.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>
#include <string>

#include "app/dialog_targets.h"
#include "dialog_base.h"
#include "net/device.h"
#include "net/tftp_upload.h"
#include "platform/addr_table.h"

struct upload_target {
    std::uint32_t ip = 0;  // host order
    std::uint16_t port = 0;
    std::int32_t reboot = 0;
    std::string file_name;  // UTF-8
    tftp_settings settings;  // the options, from "Advanced..."
};

class CAboutDlg : public dialog_base {
public:
    explicit CAboutDlg(HWND parent);
    std::string m_strVersion;

private:
    BOOL OnInitDialog() override;
};

// The device named by its MAC address or, across routers, by its IPv4
// address: what the Reboot and Set IP addresses dialogs share, each on its
// own controls.
struct target_controls {
    int mac, remote_ip, port, across_router;
};

class CDlgDeviceTarget : public dialog_base {
protected:
    CDlgDeviceTarget(int idd, HWND parent, target_controls ids) : dialog_base(idd, parent), m_ids(ids) {}

    // Enables the MAC entry when the box is clear, the address and port
    // entries when it is ticked; nothing changes when the entries cannot be read.
    void OnAcrossRouterClicked();
    // Controls to values (the port first: when it cannot be read nothing
    // has changed), and values to controls.
    virtual bool ReadControls();
    virtual void ShowValues();
    // The values from `t`; an empty port shows as 17784.
    void LoadTarget(const reboot_target& t);
    // Shows the values, locks the check box for a device whose address is
    // known (it is addressed by MAC), and sets the entries' states.
    void ShowTarget();
    // The target from the values read last: by address when the box is
    // ticked, else by the typed MAC, refused with its message box (false)
    // when it does not read.
    bool StoreTarget(reboot_target& t);
    bool OnCommand(int id, int code) override;

    HWND m_editMAC = nullptr;
    std::string m_strMAC;
    HWND m_ipRemote = nullptr;
    std::uint32_t m_dwRemoteIP = 0;
    HWND m_editPort = nullptr;
    std::uint32_t m_nPort = 0;
    HWND m_chkAcrossRouter = nullptr;
    int m_bAcrossRouter = 0;

private:
    const target_controls m_ids;
};

class CDlgReboot : public CDlgDeviceTarget {
public:
    explicit CDlgReboot(HWND parent);
    reboot_target m_target;

private:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnSendClicked();
};

class CDlgSetIPAddresses : public CDlgDeviceTarget {
public:
    explicit CDlgSetIPAddresses(HWND parent);
    setip_target m_target;
    // The device being changed, if known, and every device found: the hints
    // about the new settings are worked out against them.
    std::optional<device> m_device;
    std::vector<device> m_listed;

private:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    bool ReadControls() override;
    void ShowValues() override;
    void OnSetClicked();
    // The device's name above, and the hints under the new settings, in
    // room the dialog makes for them below its template.
    void MakeDeviceAndHints();
    void UpdateHints();

    std::vector<ipv4_addr_row> m_local;

    std::uint32_t m_dwNewIP = 0;
    std::uint32_t m_dwSubnet = 0;
    std::uint32_t m_dwGateway = 0;
    int m_bUseDHCP = 0;
};

class CDlgUploadFirmware : public dialog_base {
public:
    explicit CDlgUploadFirmware(HWND parent);
    upload_target m_target;

private:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    bool ReadControls();
    void ShowValues();
    void OnBrowseClicked();
    void OnUploadClicked();

    std::uint32_t m_dwRemoteIP = 0;
    std::uint32_t m_nPort = 0;
    int m_bSendReboot = 0;
    std::string m_strFileName;
};
