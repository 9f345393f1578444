// The Reboot and Set IP addresses dialogs and what they share.

#include "Dialogs.h"
#include "net/columns.h"
#include "ops/setip_check.h"
#include "resource.h"
#include "win_controls.h"

// Handles only the check box itself; the derived dialogs take their own buttons first and pass the
// rest on to here.
bool CDlgDeviceTarget::OnCommand(int id, int code) {
    if (id == m_ids.across_router && code == BN_CLICKED) {
        OnAcrossRouterClicked();
        return true;
    }
    return dialog_base::OnCommand(id, code);
}

// Looks up the control handles and fills the members, but leaves the values off the screen. It
// must run before ShowTarget, which uses both.
void CDlgDeviceTarget::LoadTarget(const reboot_target& t) {
    m_editMAC = Item(m_ids.mac);
    m_ipRemote = Item(m_ids.remote_ip);
    m_editPort = Item(m_ids.port);
    m_chkAcrossRouter = Item(m_ids.across_router);
    // No length limit: a pasted text is read whole.
    ::SendMessageW(m_editMAC, EM_SETLIMITTEXT, 0, 0);
    const target_entries e = entries_of(t);
    m_strMAC = e.mac;
    m_dwRemoteIP = e.remote_ip;
    m_nPort = e.port;
    m_bAcrossRouter = e.across_router;
}

bool CDlgDeviceTarget::ReadControls() {
    // Nothing else is read before the port, so a failure leaves all the members as they were.
    if (!ReadUInt(m_ids.port, m_nPort)) return false;
    m_strMAC = ItemText(m_ids.mac);
    m_dwRemoteIP = IPAddress(m_ids.remote_ip);
    m_bAcrossRouter = Checked(m_ids.across_router);
    return true;
}

void CDlgDeviceTarget::ShowValues() {
    SetUInt(m_ids.port, m_nPort);
    SetItemText(m_ids.mac, m_strMAC);
    SetIPAddress(m_ids.remote_ip, m_dwRemoteIP);
    SetChecked(m_ids.across_router, m_bAcrossRouter);
}

void CDlgDeviceTarget::ShowTarget() {
    // Virtual, as is the ReadControls that follows through OnAcrossRouterClicked. A derived dialog
    // must therefore set its own members before ShowTarget, or their initial values are shown and
    // read back.
    ShowValues();
    // Only the check box is locked. Its state still comes from the loaded target and decides which
    // entries are enabled.
    if (m_dwRemoteIP != 0) ::EnableWindow(m_chkAcrossRouter, FALSE);
    OnAcrossRouterClicked();
}

void CDlgDeviceTarget::OnAcrossRouterClicked() {
    if (!ReadControls()) return;
    ::EnableWindow(m_editMAC, m_bAcrossRouter == 0);
    ::EnableWindow(m_ipRemote, m_bAcrossRouter == 1);
    ::EnableWindow(m_editPort, m_bAcrossRouter == 1);
}

bool CDlgDeviceTarget::StoreTarget(reboot_target& t) {
    std::string error;
    // Works on the members alone, so ReadControls must have succeeded just before.
    if (store_target({m_strMAC, m_dwRemoteIP, m_nPort, m_bAcrossRouter}, t, error)) return true;
    ShowError(error);
    return false;
}

// ---- Reboot remote device ----

CDlgReboot::CDlgReboot(HWND parent)
    : CDlgDeviceTarget(IDD_DLG_REBOOT, parent,
                       {IDC_REBOOT_MAC, IDC_REBOOT_REMOTE_IP, IDC_REBOOT_REMOTE_PORT, IDC_REBOOT_ACROSS_ROUTER}) {}

BOOL CDlgReboot::OnInitDialog() {
    LoadTarget(m_target);
    ShowTarget();
    return TRUE;
}

bool CDlgReboot::OnCommand(int id, int code) {
    if (id != IDC_SEND) return CDlgDeviceTarget::OnCommand(id, code);
    OnSendClicked();
    return true;
}

void CDlgReboot::OnSendClicked() {
    if (!ReadControls()) return;
    // A refused target leaves the dialog open with the entries as typed, ready to be corrected.
    if (!StoreTarget(m_target)) return;
    EndDialog(IDOK);
}

// ---- Set IP addresses ----

CDlgSetIPAddresses::CDlgSetIPAddresses(HWND parent)
    : CDlgDeviceTarget(IDD_DLG_SET_IP_ADDRESSES, parent,
                       {IDC_SETIP_MAC, IDC_SETIP_REMOTE_IP, IDC_SETIP_REMOTE_PORT, IDC_SETIP_ACROSS_ROUTER}) {}

BOOL CDlgSetIPAddresses::OnInitDialog() {
    LoadTarget(m_target);
    // Set before ShowTarget, which shows these values and then reads them back from the controls.
    m_dwNewIP = m_target.new_ip;
    m_dwSubnet = m_target.subnet;
    m_dwGateway = m_target.gateway;
    m_bUseDHCP = m_target.use_dhcp;
    // The new settings and the DHCP box are never disabled.
    ShowTarget();
    MakeDeviceAndHints();
    return TRUE;
}

void CDlgSetIPAddresses::MakeDeviceAndHints() {
    // The buttons and the frame go down by the hints' height.
    RECT room{0, 0, 0, 36};
    ::MapDialogRect(m_hWnd, &room);
    // The window rectangle is in screen coordinates, but a child is placed in its parent's client
    // coordinates, hence the mapping before the move.
    for (const int id : {IDC_SET, IDCANCEL}) {
        RECT r{};
        ::GetWindowRect(Item(id), &r);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        ::SetWindowPos(Item(id), nullptr, r.left, r.top + room.bottom, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    // The frame grows by the same height the buttons moved, so the space below them stays the
    // same.
    RECT frame{};
    ::GetWindowRect(m_hWnd, &frame);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top + room.bottom,
                   SWP_NOMOVE | SWP_NOZORDER);
    // For an unknown device the label is not made at all.
    if (m_device) {
        const RECT at = DialogUnits(78, 7, 89, 8);
        MakeChild(m_hWnd, L"STATIC", IDC_SETIP_DEVICE, SS_NOPREFIX | SS_LEFTNOWORDWRAP,
                  display_cell(column_of("name"), *m_device) + " (" + display_cell(column_of("type"), *m_device) + ")",
                  0, &at);
    }
    const RECT hints = DialogUnits(7, 172, 160, 36);
    MakeChild(m_hWnd, L"STATIC", IDC_SETIP_HINTS, SS_NOPREFIX, "", 0, &hints);
    // Read once per opening and before the first hints, which compare against it; later edits
    // reuse the same rows.
    read_ipv4_addr_table(m_local);
    UpdateHints();
}

// Reads the controls directly rather than the members, so the hints follow the typing while the
// members keep the values read last.
void CDlgSetIPAddresses::UpdateHints() {
    std::string text;
    // With DHCP the device takes whatever the server gives it.
    if (Checked(IDC_USE_DHCP) == 0) {
        setip_plan plan;
        plan.new_ip = IPAddress(IDC_NEW_IP);
        plan.subnet = IPAddress(IDC_SUBNET);
        plan.gateway = IPAddress(IDC_GATEWAY);
        // Points into m_device, which outlives this local plan; null means the device is unknown.
        plan.device = m_device ? &*m_device : nullptr;
        plan.listed = m_listed;
        plan.local = m_local;
        // The line break goes before each hint but the first, so two hints A and B give "A\nB"
        // with no empty last line.
        for (const std::string& h : setip_hints(plan)) text += (text.empty() ? "" : "\n") + h;
    }
    // Also runs with an empty text, which clears old hints once DHCP is ticked or the settings
    // raise none.
    SetItemText(IDC_SETIP_HINTS, text);
}

bool CDlgSetIPAddresses::OnCommand(int id, int code) {
    if (((id == IDC_NEW_IP || id == IDC_SUBNET || id == IDC_GATEWAY) && code == EN_CHANGE) ||
        (id == IDC_USE_DHCP && code == BN_CLICKED)) {
        // Filling the entries in ShowValues can send change notices before the hints label exists.
        // They are skipped, and MakeDeviceAndHints works out the first hints itself.
        if (Item(IDC_SETIP_HINTS) != nullptr) UpdateHints();
        return true;
    }
    if (id != IDC_SET) return CDlgDeviceTarget::OnCommand(id, code);
    OnSetClicked();
    return true;
}

bool CDlgSetIPAddresses::ReadControls() {
    // The shared part goes first: if the port cannot be read, the new settings keep their old
    // values too.
    if (!CDlgDeviceTarget::ReadControls()) return false;
    m_dwNewIP = IPAddress(IDC_NEW_IP);
    m_dwSubnet = IPAddress(IDC_SUBNET);
    m_dwGateway = IPAddress(IDC_GATEWAY);
    m_bUseDHCP = Checked(IDC_USE_DHCP);
    return true;
}

void CDlgSetIPAddresses::ShowValues() {
    CDlgDeviceTarget::ShowValues();
    SetIPAddress(IDC_NEW_IP, m_dwNewIP);
    SetIPAddress(IDC_SUBNET, m_dwSubnet);
    SetIPAddress(IDC_GATEWAY, m_dwGateway);
    SetChecked(IDC_USE_DHCP, m_bUseDHCP);
}

void CDlgSetIPAddresses::OnSetClicked() {
    if (!ReadControls()) return;
    // The device is named first; the target changes only when all is well.
    setip_target target = m_target;
    // Written to a copy, because a refusal of the new settings below must still leave m_target
    // untouched.
    if (!StoreTarget(target)) return;
    // An empty text means the settings are accepted. Unlike the hints, a refusal keeps the dialog
    // open.
    if (const std::string refusal = setip_refusal(m_dwNewIP, m_dwSubnet, m_bUseDHCP != 0); !refusal.empty()) {
        ShowError(refusal);
        return;
    }
    m_target = target;
    // The gateway is not tested: a blank control gives 0.0.0.0.
    m_target.new_ip = m_dwNewIP;
    m_target.subnet = m_dwSubnet;
    m_target.gateway = m_dwGateway;
    m_target.use_dhcp = m_bUseDHCP;
    EndDialog(IDOK);
}
