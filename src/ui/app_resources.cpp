// The application icon.
#include <QIcon>
#include <QString>

#include "ui/PelodrixDlg.h"

QIcon LoadAppIcon() {
    // The images live in a static library, whose resources need registering.
    [[maybe_unused]] static const bool registered = [] {
        Q_INIT_RESOURCE(pelodrix);
        return true;
    }();
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/pelodrix-%1.png").arg(size), QSize(size, size));
    return icon;
}
