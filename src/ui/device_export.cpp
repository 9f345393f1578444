/*
 * Writes a device list to a file as CSV or JSON, chosen by the path's suffix. Both forms take
 * their cell texts from DeviceTableModel::CellText(), so a file shows what the table shows; an
 * empty list gives a lone heading line or an empty array.
 */
#include "ui/device_export.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "net/columns.h"
#include "net/device_text.h"
#include "ui/DeviceTableModel.h"

namespace {

// The leading :: reaches the shared helper, whose name this function hides.
QString csv_field(const QString& text) { return QString::fromStdString(::csv_field(text.toStdString())); }

QByteArray csv(const std::vector<const device*>& devices) {
    QString out;
    QStringList line;
    for (const device_column& c : device_columns)
        line << csv_field(QString::fromUtf8(c.heading.data(), static_cast<qsizetype>(c.heading.size())));
    out += line.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    for (const device* d : devices) {
        line.clear();
        for (int c = 0; c < DeviceTableModel::column_count; ++c) line << csv_field(DeviceTableModel::CellText(*d, c));
        out += line.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out.toUtf8();
}

QByteArray json(const std::vector<const device*>& devices) {
    QJsonArray list;
    for (const device* d : devices) {
        QJsonObject o;
        for (int c = 0; c < DeviceTableModel::column_count; ++c) {
            // device_columns and the model's column numbers must keep the same order, or values
            // land under the wrong key.
            const std::string_view key = device_columns[static_cast<std::size_t>(c)].key;
            o.insert(QLatin1String(key.data(), static_cast<qsizetype>(key.size())), DeviceTableModel::CellText(*d, c));
        }
        list.append(o);
    }
    return QJsonDocument(list).toJson(QJsonDocument::Indented);
}

}  // namespace

bool WriteDeviceList(const QString& path, const std::vector<const device*>& devices, QString& error) {
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failure
    // leaves an existing file untouched. commit() also fails after a failed write, which is why
    // write() is not checked.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive) ? json(devices) : csv(devices));
        if (file.commit()) return true;
    }
    error = file.errorString();
    return false;
}
