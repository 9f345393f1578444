/*
 * Opens the per-user settings; each call gives the caller its own QSettings object.
 */
#include "ui/app_settings.h"

std::unique_ptr<QSettings> AppSettings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Pelodrix"),
                                       QStringLiteral("pelodrix"));
}
