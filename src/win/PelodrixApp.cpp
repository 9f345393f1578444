// pelodrix.exe: the application object and the program's entry point. The
// main window runs as a modal dialog; its loop is the program's only one.
#include <windows.h>

#include <commctrl.h>

#include "PelodrixDlg.h"

class CPelodrixApp {
public:
    // Runs the main window until it ends; FALSE: nothing runs after it.
    BOOL InitInstance() {
        CPelodrixDlg dlg;
        dlg.DoModal();
        return FALSE;
    }
};

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The list view, the progress bar and the IP address controls.
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS |
                                      ICC_INTERNET_CLASSES};
    ::InitCommonControlsEx(&controls);
    CPelodrixApp theApp;
    theApp.InitInstance();
    return 0;
}
