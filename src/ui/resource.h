// Resource and control identifiers of the window and its dialogs. The numbers
// are the ones the dialog templates under res/ carry in their "controlId" and
// "templateId" properties.
#pragma once

// Dialog templates.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_PELODRIX_DIALOG = 102;
inline constexpr int IDD_DLG_REBOOT = 129;
inline constexpr int IDD_DLG_SETIP = 130;
inline constexpr int IDD_DLG_UPLOAD = 131;

// Icon and strings.
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDS_ABOUTBOX = 101;

// Dialog results.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Main window (template 102).
inline constexpr int IDC_LIST_DEVICES = 1000;
inline constexpr int IDC_BTN_QUIT = 1001;
inline constexpr int IDC_BTN_SCAN = 1002;
inline constexpr int IDC_BTN_REBOOT = 1003;
inline constexpr int IDC_BTN_SETIP = 1004;
inline constexpr int IDC_BTN_UPLOAD = 1005;
inline constexpr int IDC_STATUS = 1006;
inline constexpr int IDC_PROGRESS = 1041;

// About box (template 100).
inline constexpr int IDC_VERSION = 1030;

// Reboot dialog (template 129).
inline constexpr int IDC_REBOOT_IP = 1007;
inline constexpr int IDC_REBOOT_PORT = 1008;
inline constexpr int IDC_REBOOT_SEND = 1009;
inline constexpr int IDC_REBOOT_MAC = 1029;
inline constexpr int IDC_REBOOT_ACROSS_ROUTER = 1037;

// Set IP addresses dialog (template 130).
inline constexpr int IDC_SETIP_NEW_IP = 1013;
inline constexpr int IDC_SETIP_SUBNET = 1014;
inline constexpr int IDC_SETIP_GATEWAY = 1015;
inline constexpr int IDC_SETIP_SET = 1016;
inline constexpr int IDC_SETIP_PORT = 1018;
inline constexpr int IDC_SETIP_IP = 1020;
inline constexpr int IDC_SETIP_MAC = 1028;
inline constexpr int IDC_SETIP_DHCP = 1032;
inline constexpr int IDC_SETIP_ACROSS_ROUTER = 1033;

// Upload firmware dialog (template 131).
inline constexpr int IDC_UPLOAD_REBOOT = 1010;
inline constexpr int IDC_UPLOAD_PORT = 1019;
inline constexpr int IDC_UPLOAD_IP = 1024;
inline constexpr int IDC_UPLOAD_UPLOAD = 1025;
inline constexpr int IDC_UPLOAD_FILE = 1034;
inline constexpr int IDC_UPLOAD_BROWSE = 1035;
