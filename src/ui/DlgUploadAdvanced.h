// The "Advanced..." part of the Upload firmware dialog: the TFTP options,
// resends and answer timeout of an upload (with resends, the longest one wait
// for an acknowledgement lasts). All off by default, so that an
// upload is the plain lock-step transfer until the user chooses otherwise;
// what the user chooses is kept in the settings and comes back next run.
#pragma once

#include <QDialog>

#include "net/tftp_upload.h"

class QBoxLayout;
class QCheckBox;
class QPushButton;
class QSpinBox;

class CDlgUploadAdvanced : public QDialog {
    Q_OBJECT
public:
    CDlgUploadAdvanced(QWidget* pParent, const tftp_settings& settings);

    // What the controls say now.
    tftp_settings Settings() const;
    void SetSettings(const tftp_settings& settings);

    // Loads what was chosen in an earlier run (the plain transfer when
    // nothing was, or what is stored is out of range), and stores a choice.
    static tftp_settings Load();
    static void Save(const tftp_settings& settings);

    // Puts an "Advanced..." button at the left of `row` that opens this
    // dialog on `settings` and, on OK, writes the choice back and stores it.
    static QPushButton* AddButton(QDialog* pDialog, QBoxLayout* row, QWidget* pTabAfter,
                                  tftp_settings& settings);

private:
    void UpdateEnabled();

    QCheckBox* m_chkBlksize;
    QSpinBox* m_spinBlksize;
    QCheckBox* m_chkWindowsize;
    QSpinBox* m_spinWindowsize;
    QCheckBox* m_chkTsize;
    QSpinBox* m_spinRetries;
    QSpinBox* m_spinTimeout;
};
