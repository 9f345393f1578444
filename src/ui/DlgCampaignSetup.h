// What the window asks before an operation on several devices: the firmware
// and limits of an upload to them, and the IP plan with its preview.
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

#include "ops/ip_plan.h"
#include "net/tftp_upload.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;

// "Upload firmware to N devices": the file, whether to reboot each device
// first, and how many transfers run at once.
class CDlgUploadMany : public QDialog {
    Q_OBJECT
public:
    // `shared`: a line for each address that more than one device answers
    // at, whose devices get nothing.
    CDlgUploadMany(QWidget* parent, int devices, const QStringList& shared = {});

    QString FileName() const;
    bool RebootFirst() const;
    int Parallel() const;
    tftp_settings m_settings;  // the upload's options, from "Advanced..."

    // Upload: a file that cannot be read keeps the dialog open and says so.
    void accept() override;

private:
    QLineEdit* m_file = nullptr;
    QCheckBox* m_reboot = nullptr;
    QSpinBox* m_parallel = nullptr;
    QLabel* m_problem = nullptr;
};

// "Apply IP plan": a CSV plan, every row of it and every conflict, and Apply
// only when there is none or "Apply anyway" is ticked. A row that cannot be
// read stands in its place with why, and holds Apply back as a conflict
// does; applied anyway, the plan goes without it.
class CDlgApplyPlan : public QDialog {
    Q_OBJECT
public:
    // `site`: the devices the window lists; `local`: this computer's
    // addresses.
    CDlgApplyPlan(QWidget* parent, std::vector<op_target> site, std::vector<ipv4_addr_row> local);
    // The entry loses its focus when the dialog is hidden on the way out,
    // after this part of it is gone: its reading of a typed path ends here.
    ~CDlgApplyPlan() override;

    // Reads and checks the plan; false (and the reason shown) when it cannot
    // be read at all.
    bool LoadPlan(const QString& path);
    // The rows that can be applied, and those that cannot be read.
    const std::vector<plan_row>& Rows() const { return m_rows; }
    const std::vector<plan_row_error>& RowErrors() const { return m_rowErrors; }
    const std::vector<plan_conflict>& Conflicts() const { return m_conflicts; }
    bool ApplyEnabled() const;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Choose();
    void UpdateApply();
    void FillPreview();

    std::vector<op_target> m_site;
    std::vector<ipv4_addr_row> m_local;
    std::vector<plan_row> m_rows;
    std::vector<plan_row_error> m_rowErrors;
    std::vector<plan_conflict> m_conflicts;
    QLineEdit* m_file = nullptr;
    QTableWidget* m_preview = nullptr;
    QListWidget* m_conflictList = nullptr;
    QLabel* m_problem = nullptr;
    QCheckBox* m_anyway = nullptr;
    QPushButton* m_apply = nullptr;
};
