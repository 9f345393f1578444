// pelodrix: the Quorvatin locator's window.
#include <QApplication>

#include "ui/PelodrixApp.h"
#include "ui/PelodrixDlg.h"

// Sets the application's name, version and icon before InitInstance runs, since the QApplication
// must exist first. The exit status is 0 however InitInstance ends.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelodrix"));
    QApplication::setApplicationVersion(QStringLiteral("3.1"));
    QApplication::setDesktopFileName(QStringLiteral("pelodrix"));
    QApplication::setWindowIcon(LoadAppIcon());
    theApp.InitInstance();
    return 0;
}
