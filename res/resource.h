// Identifiers of the Windows window's resources (res/pelodrix.rc) and of the
// things its code names: templates, controls, the About command, the timer.
// Plain #defines, so that the resource compiler reads them too.
#pragma once

// Templates, icon and strings.
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_PELODRIX_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_DLG_REBOOT 129
#define IDD_DLG_SET_IP_ADDRESSES 130
#define IDD_DLG_UPLOAD_FIRMWARE 131

// Main window.
#define IDC_LIST_DEVICES 1000
#define IDC_QUIT 1001
#define IDC_SCAN 1002
#define IDC_REBOOT 1003
#define IDC_SET_IP 1004
#define IDC_UPLOAD_FIRMWARE 1005
#define IDC_STATUS 1006
#define IDC_PROGRESS 1041

// Reboot remote device.
#define IDC_REBOOT_REMOTE_IP 1007
#define IDC_REBOOT_REMOTE_PORT 1008
#define IDC_SEND 1009
#define IDC_REBOOT_MAC 1029
#define IDC_REBOOT_ACROSS_ROUTER 1037

// Set IP addresses.
#define IDC_NEW_IP 1013
#define IDC_SUBNET 1014
#define IDC_GATEWAY 1015
#define IDC_SET 1016
#define IDC_SETIP_REMOTE_PORT 1018
#define IDC_SETIP_REMOTE_IP 1020
#define IDC_SETIP_MAC 1028
#define IDC_USE_DHCP 1032
#define IDC_SETIP_ACROSS_ROUTER 1033

// Upload firmware using TFTP.
#define IDC_SEND_REBOOT 1010
#define IDC_UPLOAD_PORT 1019
#define IDC_UPLOAD_REMOTE_IP 1024
#define IDC_UPLOAD 1025
#define IDC_FILE_NAME 1034
#define IDC_BROWSE 1035

// About Pelodrix.
#define IDC_VERSION 1030

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// The system menu's About entry; the low four bits of a system command are
// the system's own.
#define IDM_ABOUTBOX 0x0010
// The rescan two seconds after a confirmed set-IP.
#define IDT_RESCAN 4661

// Made by the main window at run time, beside the list: the filter box and
// the row menu's entries.
#define IDC_FILTER_DEVICES 1042
#define IDM_COPY_MAC 0x0020
#define IDM_COPY_IP 0x0021
// The system menu's Diagnose entry, and the controls of its dialog, which
// is made at run time.
#define IDM_DIAGNOSE 0x0030
#define IDC_DOCTOR_STATE 1043
#define IDC_DOCTOR_REPORT 1044
#define IDC_DOCTOR_COPY 1045
// The view of an operation on many devices and the setup of an upload to
// them, both made at run time.
#define IDC_CAMPAIGN_LIST 1046
#define IDC_CAMPAIGN_SUMMARY 1047
#define IDC_CAMPAIGN_EXPORTED 1048
#define IDC_CAMPAIGN_CANCEL 1049
#define IDC_CAMPAIGN_EXPORT 1050
#define IDC_MANY_FILE 1051
#define IDC_MANY_BROWSE 1052
#define IDC_MANY_REBOOT 1053
#define IDC_MANY_PARALLEL 1054
#define IDC_MANY_PROBLEM 1055
#define IDC_MANY_UPLOAD 1056
#define IDC_MANY_SHARED 1057
#define IDC_MANY_LABEL_FILE 1058
#define IDC_MANY_LABEL_PARALLEL 1059
// The upload's options, in a dialog made at run time, opened by the
// Advanced... button that the upload dialogs get at run time.
#define IDC_ADVANCED 1060
#define IDC_ADV_BLKSIZE_ON 1061
#define IDC_ADV_BLKSIZE 1062
#define IDC_ADV_WINDOWSIZE_ON 1063
#define IDC_ADV_WINDOWSIZE 1064
#define IDC_ADV_TSIZE 1065
#define IDC_ADV_RETRIES 1066
#define IDC_ADV_TIMEOUT 1067
#define IDC_ADV_FAST 1068
#define IDC_ADV_PLAIN 1069
// The main window's Cancel upload, made at run time in Upload firmware's place.
#define IDC_CANCEL_UPLOAD 1070
// The Set IP addresses dialog's device and hints, made at run time.
#define IDC_SETIP_DEVICE 1071
#define IDC_SETIP_HINTS 1072
