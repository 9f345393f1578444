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

CDlgDoctor::CDlgDoctor(QWidget* parent, std::function<bool()> busy)
    : QDialog(parent), m_runner(m_thread, RunnerListener(), std::move(busy)) {
    setWindowTitle(QString::fromUtf8(DIAGNOSE_TITLE_TEXT));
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
    m_btnCopy = new QPushButton(QString::fromUtf8(DIAGNOSE_COPY_TEXT), this);
    m_btnRun = new QPushButton(QStringLiteral("&Run again"), this);
    m_btnClose = new QPushButton(QString::fromUtf8(DIAGNOSE_CLOSE_TEXT), this);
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

doctor_runner::listener CDlgDoctor::RunnerListener() {
    return {.state = [this](const std::string& text) { m_state->setText(QString::fromStdString(text)); },
            .progress = [this](int percent) { m_bar->setValue(percent); },
            .finished = [this](const std::string& report, const std::string& state, bool stopped) {
                Finish(report, state, stopped);
            }};
}

// The run is stopped and awaited by the runner, which goes before the widgets.
CDlgDoctor::~CDlgDoctor() = default;

bool CDlgDoctor::Start() {
    if (!m_runner.Start()) return false;
    m_btnRun->setEnabled(false);
    m_btnClose->setText(QString::fromUtf8(DIAGNOSE_CANCEL_TEXT));
    emit runningChanged(true);
    return true;
}

void CDlgDoctor::Cancel() { m_runner.Cancel(); }

void CDlgDoctor::Finish(const std::string& report, const std::string& state, bool stopped) {
    m_report = QString::fromStdString(report);
    m_text->setPlainText(m_report);
    m_state->setText(QString::fromStdString(state));
    m_bar->setValue(stopped ? m_bar->value() : 100);
    m_btnCopy->setEnabled(!m_report.isEmpty());
    m_btnRun->setEnabled(true);
    m_btnClose->setText(QString::fromUtf8(DIAGNOSE_CLOSE_TEXT));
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
