// The application object: starts the main window and runs it modally.
#pragma once

class QWidget;

class CPelodrixApp {
public:
    CPelodrixApp();

    // Runs the main window until it is closed; always false, so that no
    // message loop of the application's own follows.
    bool InitInstance();

    QWidget* m_pMainWnd = nullptr;
};

extern CPelodrixApp theApp;
