// "Advanced upload settings": the TFTP options, resends and answer timeout
// of an upload, all off by default so that an upload is the plain lock-step
// transfer until the user chooses otherwise. A dialog made at run time,
// opened by the "Advanced..." button that the upload dialogs get at run
// time; the choice is kept under HKEY_CURRENT_USER\Software\Pelodrix\upload
// (app/upload_options.h) and comes back at the next start.
#pragma once

#include <windows.h>

#include "dialog_base.h"
#include "net/tftp_upload.h"

class CDlgUploadAdvanced : public dialog_base {
public:
    CDlgUploadAdvanced(HWND parent, const tftp_settings& settings);
    tftp_settings m_settings;  // what it opens with; on OK, the choice

    static tftp_settings Load();
    static void Save(const tftp_settings& settings);
    // Puts an "Advanced..." button into `dialog` at `units` (dialog units).
    static void AddButton(HWND dialog, RECT units);
    // On its click: opens this dialog on `settings`, and on OK writes the
    // choice back and stores it.
    static void OnButton(HWND dialog, tftp_settings& settings);

private:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void Show(const tftp_settings& s);
    bool Read(tftp_settings& s);
    void UpdateEnabled();
};
