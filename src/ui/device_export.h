// Writes a list of devices to a file: CSV (RFC 4180, a heading line, every
// field quoted) or, for a name ending in ".json", a JSON array of objects
// with the keys `pelodrix-cli scan --json` prints.
#pragma once

#include <QString>

#include <vector>

struct device;

// false with `error` set when the file cannot be written.
bool WriteDeviceList(const QString& path, const std::vector<const device*>& devices, QString& error);
