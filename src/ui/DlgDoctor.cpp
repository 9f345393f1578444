#include "ui/DlgDoctor.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextOption>
#include <QVBoxLayout>

#include "net/doctor_report.h"

namespace {

const char* const BUSY_TEXT = "Another operation is running; try again when it has ended.";

}  // namespace

CDlgDoctor::CDlgDoctor(QWidget* parent, std::function<bool()> busy) : QDialog(parent), m_busy(std::move(busy)) {
    setWindowTitle(QStringLiteral("Diagnose"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_state = new QLabel(this);
    m_state->setWordWrap(true);
    layout->addWidget(m_state);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("textReport"));
    m_text->setReadOnly(true);
    // A long line (a hint, a firewall rule, a probe's reason) wraps rather
    // than running off the side, however narrow the dialog.
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Laid out in columns as the terminal shows it.
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics fm(m_text->font());
    m_text->setMinimumSize(40 * fm.averageCharWidth(), 8 * fm.lineSpacing());
    layout->addWidget(m_text, 1);
    auto* buttons = new QHBoxLayout;
    m_btnCopy = new QPushButton(QStringLiteral("&Copy"), this);
    m_btnRun = new QPushButton(QStringLiteral("&Run again"), this);
    m_btnClose = new QPushButton(QStringLiteral("Close"), this);
    m_btnCopy->setEnabled(false);
    m_btnCopy->setAutoDefault(false);
    m_btnRun->setAutoDefault(false);
    m_btnClose->setDefault(true);
    buttons->addWidget(m_btnCopy);
    buttons->addStretch(1);
    buttons->addWidget(m_btnRun);
    buttons->addWidget(m_btnClose);
    layout->addLayout(buttons);

    // Opens wide enough for a device's line with its hint, where the screen
    // has the room; the text scrolls in a smaller window.
    layout->activate();
    QSize room(104 * fm.averageCharWidth(), 24 * fm.lineSpacing());
    if (const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen())
        room = room.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(room.expandedTo(minimumSizeHint()));

    connect(m_btnCopy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(Report()); });
    connect(m_btnRun, &QPushButton::clicked, this, [this] { Start(); });
    // Cancel while it runs, Close once it has ended.
    connect(m_btnClose, &QPushButton::clicked, this, [this] {
        if (Running())
            Cancel();
        else
            close();
    });
}

CDlgDoctor::~CDlgDoctor() {
    // Whatever the thread still posts to this dialog is dropped with it.
    m_stop = true;
    Join();
}

void CDlgDoctor::Join() {
    if (m_thread.joinable()) m_thread.join();
}

bool CDlgDoctor::Start() {
    if (Running() || (m_busy && m_busy())) {
        m_state->setText(QString::fromLatin1(BUSY_TEXT));
        return false;
    }
    m_stop = false;
    m_bar->setValue(0);
    m_state->setText(QStringLiteral("Reading the interfaces, the port and the firewall ..."));
    m_btnRun->setEnabled(false);
    m_btnClose->setText(QStringLiteral("Cancel"));
    m_thread = std::thread([this] {
        doctor_findings f;
        QString state;
        QString report;
        if (!doctor_read_local(f)) {
            state = QStringLiteral("The address table cannot be read.");
        } else {
            QMetaObject::invokeMethod(
                this, [this] { m_state->setText(QStringLiteral("Scanning for two seconds ...")); },
                Qt::QueuedConnection);
            doctor_probe_hooks hooks;
            hooks.progress = [this](int percent) {
                QMetaObject::invokeMethod(this, [this, percent] { m_bar->setValue(percent); }, Qt::QueuedConnection);
            };
            hooks.stop_requested = [this] { return m_stop.load(); };
            doctor_run_probe(f, hooks);
            // What is wrong first, then the command-line tool's report.
            report = QString::fromStdString(doctor_summary(f) + "\n" + doctor_text(f));
            state = m_stop ? QStringLiteral("Stopped: the scan was cut short.") : QStringLiteral("Done.");
        }
        QMetaObject::invokeMethod(this, [this, report, state] { Finish(report, state); }, Qt::QueuedConnection);
    });
    emit runningChanged(true);
    return true;
}

void CDlgDoctor::Cancel() {
    if (!Running()) return;
    m_stop = true;
    m_state->setText(QStringLiteral("Stopping ..."));
}

void CDlgDoctor::Finish(const QString& report, const QString& state) {
    // The thread posted this as its last act.
    Join();
    m_report = report;
    m_text->setPlainText(report);
    m_state->setText(state);
    m_bar->setValue(m_stop ? m_bar->value() : 100);
    m_btnCopy->setEnabled(!report.isEmpty());
    m_btnRun->setEnabled(true);
    m_btnClose->setText(QStringLiteral("Close"));
    emit runningChanged(false);
}

QString CDlgDoctor::Report() const { return m_report; }

QString CDlgDoctor::State() const { return m_state->text(); }

void CDlgDoctor::reject() {
    Cancel();
    QDialog::reject();
}

void CDlgDoctor::closeEvent(QCloseEvent* e) {
    // Closing stops the run; the window learns of its end when the thread's
    // last report arrives.
    if (Running()) Cancel();
    QDialog::closeEvent(e);
}
