// Where the window keeps what it remembers between runs (its size, the
// table's columns and order, the upload dialog's last folder, file and
// reboot choice): the platform's standard place for per-user settings.
#pragma once

#include <QSettings>

#include <memory>

std::unique_ptr<QSettings> AppSettings();
