// "Diagnose...": why a device is not found, in the window. A dialog that
// stays open beside the main window, runs the doctor (interfaces, port,
// firewall, a two-second scan) on a thread of its own and shows what is
// wrong with what to do about it, then the same report as `pelodrix-cli
// doctor`, with a button that copies it all.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

#include "app/doctor_runner.h"
#include "ui/qt_face_thread.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class CDlgDoctor : public QDialog {
    Q_OBJECT
public:
    // `busy` tells whether the window runs an operation that the probe would
    // collide with (they bind the same port); null: never.
    explicit CDlgDoctor(QWidget* parent = nullptr, std::function<bool()> busy = {});
    // Stops a run under way and waits for its thread.
    ~CDlgDoctor() override;

    // Starts a run; false, with the window's busy text shown, when the
    // window is busy or a run is already under way.
    bool Start();
    // Asks the run under way to end; its report comes all the same.
    void Cancel();
    bool Running() const { return m_runner.Running(); }

    // The report shown (empty until the first run ends), and the line above it.
    QString Report() const;
    QString State() const;

    QPushButton* CopyButton() const { return m_btnCopy; }
    QPushButton* RunButton() const { return m_btnRun; }
    QPushButton* CloseButton() const { return m_btnClose; }

    // Escape and the close box: the run under way is stopped.
    void reject() override;

signals:
    // A run started or ended: the window's own scans wait for its end.
    void runningChanged(bool running);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // What the runner tells, put on the widgets.
    doctor_runner::listener RunnerListener();
    void Finish(const std::string& report, const std::string& state, bool stopped);

    QString m_report;
    QLabel* m_state = nullptr;
    QProgressBar* m_bar = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_btnCopy = nullptr;
    QPushButton* m_btnRun = nullptr;
    QPushButton* m_btnClose = nullptr;
    // Last: the run ends before the widgets it reports to go.
    QtFaceThread m_thread;
    doctor_runner m_runner;
};
