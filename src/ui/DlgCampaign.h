// The view of an operation on many devices: one row per device with its
// state, bytes, outcome, whether it was seen again and why not, a line that
// counts them, Cancel, and "Export report..." for the JSON report the
// command line writes. It is not modal: the main window stays in view.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "ops/operations.h"

class CampaignRunner;
class QLabel;
class QPushButton;
class QTableWidget;

class CDlgCampaign : public QDialog {
    Q_OBJECT
public:
    enum Column {
        col_name, col_mac, col_ip, col_state, col_progress, col_outcome, col_verified, col_reason, column_count
    };

    // `title` names the operation ("Upload firmware"); `total_bytes` is
    // each device's share for the progress column (0: no bytes to count).
    // `names`: each target's device name as the window lists it, already
    // safe to show; missing ones are blank.
    CDlgCampaign(QWidget* parent, CampaignRunner* runner, const QString& title, std::uint64_t total_bytes = 0,
                 const QStringList& names = {});

    // Writes the report to `path`; false with `error` set when it cannot.
    bool ExportReport(const QString& path, QString& error) const;
    QString Summary() const;
    // Where the last export went, or why it failed; beside the summary.
    QString ExportNote() const;

    // The cell texts, as shown.
    static QString StateText(int state);
    // A target's state; one the engine ended without starting it (held
    // back, refused, cancelled before its turn) is "not started".
    static QString StateText(op_state state, const op_result& result);

public slots:
    void reject() override;

private:
    void FitColumns();
    void Refresh(int index);
    void UpdateSummary();
    void OnExport();

    CampaignRunner* m_runner;
    std::uint64_t m_totalBytes;
    QTableWidget* m_table = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_exported = nullptr;
    QString m_lastExport;  // the path of the last report written, to offer its folder again
    QPushButton* m_cancel = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_close = nullptr;
};
