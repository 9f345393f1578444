// The main window: start-up and shut-down, its shortcuts, and the Scan flow.
// What runs under it is the locator (app/locator.h, on Qt through
// PelodrixController) and the flows' texts (app/window_flows.h); the
// operation dialogs' flows in PelodrixOps.cpp, the keys and the selection's
// rules in PelodrixKeys.cpp, the table, its menus and row actions in
// PelodrixTable.cpp.
#include "ui/PelodrixDlg.h"

#include <QAction>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "app/device_view.h"
#include "net/columns.h"
#include "net/device_text.h"
#include "net/scan_failure.h"
#include "net/status_text.h"
#include "platform/socket.h"
#include "ui/AboutDlg.h"
#include "ui/DeviceSortProxy.h"
#include "ui/DeviceTableModel.h"
#include "ui/app_settings.h"
#include "ui/screen_fit.h"
#include "ui_main_window.h"

// ---- construction and shut-down ----

CPelodrixDlg::CPelodrixDlg(QWidget* pParent, int nListenTime)
    : QDialog(pParent), m_controller(std::make_unique<PelodrixController>()), m_scanFlow(*m_controller),
      m_ui(new Ui::CPelodrixDlg), m_nScanListenTime(nListenTime) {
    m_ui->setupUi(this);
    // A top-level window with its own taskbar entry. It can be resized and
    // maximised: a site of hundreds of devices does not fit fifteen rows.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

    m_hIcon = LoadAppIcon();
    m_uploadAddr = 0xC0A80101;  // 192.168.1.1

    m_ui->progress->setRange(0, 100);
    m_ui->progress->setValue(0);
    m_ui->progress->setTextVisible(false);
    {
        QPalette quiet = m_ui->statusCause->palette();
        quiet.setColor(QPalette::WindowText, quiet.color(QPalette::PlaceholderText));
        m_ui->statusCause->setPalette(quiet);
    }
    SetUpTable();
    SizeToFont();

    connect(m_ui->btnQuit, &QPushButton::clicked, this, &CPelodrixDlg::OnQuit);
    connect(m_ui->btnScan, &QPushButton::clicked, this, &CPelodrixDlg::OnScan);
    connect(m_ui->btnCancelUpload, &QPushButton::clicked, this, &CPelodrixDlg::OnCancelUpload);
    connect(m_ui->btnDiagnose, &QPushButton::clicked, this, &CPelodrixDlg::OnDiagnose);
    ConnectOperations();
    ConnectController();
    CreateActions();
    ConnectTable();
}

void CPelodrixDlg::SetUpTable() {
    // The table: the registry's rows, sorted and filtered on the way.
    m_devices = new DeviceTableModel(this);
    m_sorted = new DeviceSortProxy(this);
    m_sorted->SetDevices(m_devices);
    m_ui->listDevices->setModel(m_sorted);
    m_ui->filterDevices->setPlaceholderText(QString::fromUtf8(FILTER_PLACEHOLDER_TEXT));
    m_ui->listDevices->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_ui->listDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ui->listDevices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ui->listDevices->setShowGrid(false);
    m_ui->listDevices->setWordWrap(false);
    m_ui->listDevices->setTextElideMode(Qt::ElideRight);
    m_ui->listDevices->setContextMenuPolicy(Qt::CustomContextMenu);
    m_ui->listDevices->verticalHeader()->hide();
    // Every row is one line: a fixed height lets the view place tens of
    // thousands of rows without measuring them.
    m_ui->listDevices->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_ui->listDevices->verticalHeader()->setDefaultSectionSize(m_ui->listDevices->fontMetrics().height() + 6);
    QHeaderView* header = m_ui->listDevices->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    // The selected row stays visible when the table loses the focus.
    {
        QPalette p = m_ui->listDevices->palette();
        p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
        m_ui->listDevices->setPalette(p);
    }
}

void CPelodrixDlg::SizeToFont() {
    // Sizes follow the font and the metrics the style gives the window.
    QHeaderView* header = m_ui->listDevices->horizontalHeader();
    ensurePolished();
    m_ui->listDevices->ensurePolished();
    const QFontMetrics fm = m_ui->listDevices->fontMetrics();
    const int cell =
        WidestAddressText(fm) + 2 * (m_ui->listDevices->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    const int frame = 2 * m_ui->listDevices->frameWidth();
    const int rowHeight = m_ui->listDevices->verticalHeader()->defaultSectionSize();
    const int headerHeight = header->sizeHint().height();
    // It opens with every column wide enough for a whole MAC or dotted
    // address and a dozen rows; a larger font makes it larger.
    const int columns = static_cast<int>(device_columns.size());
    m_ui->listDevices->setMinimumSize(columns * cell + frame, headerHeight + 12 * rowHeight + frame);
    layout()->activate();
    const QSize opening = layout()->totalMinimumSize();
    // Smaller than that it may get, down to three rows and the controls
    // around them, as wide as the addresses whole beside narrowed names and
    // types with a vertical scroll bar; the table takes whatever room the
    // window gains.
    const int least = 6 * fm.averageCharWidth();
    m_columnFitter = new ColumnFitter(m_ui->listDevices, cell, least);
    const int fitted = LeastFittedTableWidth(cell, least) + frame +
                       m_ui->listDevices->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_ui->listDevices);
    m_ui->listDevices->setMinimumSize(fitted, headerHeight + 3 * rowHeight +
                                              m_ui->listDevices->horizontalScrollBar()->sizeHint().height() + frame);
    m_ui->statusLine->setMinimumWidth(25 * fontMetrics().averageCharWidth());
    m_ui->progress->setMinimumWidth(25 * fontMetrics().averageCharWidth());
    layout()->invalidate();
    layout()->activate();  // the window's own least size follows
    resize(opening);
}

void CPelodrixDlg::ConnectTable() {
    connect(m_ui->listDevices->horizontalHeader(), &QHeaderView::sectionClicked, this, &CPelodrixDlg::SortByColumn);
    connect(m_ui->listDevices, &QWidget::customContextMenuRequested, this, &CPelodrixDlg::ShowRowMenu);
    connect(m_ui->filterDevices, &QLineEdit::textChanged, this, &CPelodrixDlg::OnFilterChanged);
    // A device chosen by the user replaces one that the filter hides.
    connect(m_ui->listDevices->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_bRestoringSelection && m_ui->listDevices->selectionModel()->hasSelection()) m_hiddenSelection.reset();
        UpdateSelectionLabels();
    });
    // Its row is gone once the list is emptied.
    connect(m_devices, &QAbstractItemModel::modelReset, this, [this] { m_hiddenSelection.reset(); });
    m_ui->listDevices->installEventFilter(this);
    m_ui->filterDevices->installEventFilter(this);
    connect(m_sorted, &QAbstractItemModel::modelReset, this, &CPelodrixDlg::UpdateDeviceCount);
    connect(m_sorted, &QAbstractItemModel::modelReset, this, &CPelodrixDlg::UpdateSelectionLabels);
    connect(m_sorted, &QAbstractItemModel::layoutChanged, this, &CPelodrixDlg::UpdateDeviceCount);
    connect(m_sorted, &QAbstractItemModel::rowsInserted, this, &CPelodrixDlg::UpdateDeviceCount);
    connect(m_sorted, &QAbstractItemModel::rowsRemoved, this, &CPelodrixDlg::UpdateDeviceCount);
    UpdateDeviceCount();
}

void CPelodrixDlg::CreateActions() {
    // The About command, on F1 and in the window's menus (a Linux window
    // manager owns the title bar's menu).
    m_actAbout = new QAction(QStringLiteral("&About Pelodrix..."), this);
    m_actAbout->setShortcut(QKeySequence(Qt::Key_F1));
    m_actAbout->setShortcutContext(Qt::WindowShortcut);
    connect(m_actAbout, &QAction::triggered, this, &CPelodrixDlg::OnAbout);
    addAction(m_actAbout);

    auto shortcut = [this](QKeySequence keys, void (CPelodrixDlg::*slot)()) {
        auto* a = new QAction(this);
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, slot);
        addAction(a);
    };
    // In the filter box Ctrl+C copies the box's own text.
    shortcut(QKeySequence::Copy, &CPelodrixDlg::CopyRow);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), &CPelodrixDlg::ExportList);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), &CPelodrixDlg::FindDevices);
    // Quit from the keyboard, also while an operation has the Quit button
    // disabled: the window's own close commands always work.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &CPelodrixDlg::OnQuit);
}

CPelodrixDlg::~CPelodrixDlg() {
    // The window is gone from here on: later reports are dropped and every
    // worker is ended and awaited.
    m_controller->Shutdown();
    m_devices->Clear();
}

int CPelodrixDlg::DoModal() {
    setAttribute(Qt::WA_ShowModal, true);
    show();
    if (m_bClosing) return result();  // initialisation ended the dialog
    return exec();
}

void CPelodrixDlg::setVisible(bool visible) {
    if (visible && !m_bInitDone) {
        m_bInitDone = true;
        // The first Enter scans; ending the window takes Quit or Ctrl+Q.
        if (OnInitDialog()) m_ui->btnScan->setFocus(Qt::OtherFocusReason);
        if (m_bClosing) return;
    }
    QDialog::setVisible(visible);
    if (visible) FitOnScreen();
}

void CPelodrixDlg::FitOnScreen() {
    // A large font or scale factor can make the opening size larger than
    // the screen: shrink to what the screen holds (the title bar included)
    // and come back into view, so every control can be reached.
    const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (s == nullptr) return;
    const QRect avail = s->availableGeometry();
    const QSize frame = frameGeometry().size() - size();
    const QSize room = avail.size() - QSize(std::max(frame.width(), 8), std::max(frame.height(), 32));
    const QSize fitted = size().boundedTo(room).expandedTo(minimumSize());
    if (fitted != size()) resize(fitted);
    QRect where = frameGeometry();
    if (!avail.contains(where)) {
        where.moveLeft(std::clamp(where.left(), avail.left(), std::max(avail.left(), avail.right() - where.width())));
        where.moveTop(std::clamp(where.top(), avail.top(), std::max(avail.top(), avail.bottom() - where.height())));
        move(where.topLeft());
    }
}

bool CPelodrixDlg::OnInitDialog() {
    UpdateData(false);
    setWindowIcon(m_hIcon);

    // Five equal columns over the table's client width at the opening
    // size; on a screen too small for that, the MAC and address columns
    // stay whole and the names and types get narrower. They follow the
    // table's width from then on.
    FitOnScreen();
    layout()->activate();
    m_columnFitter->Fit();

    if (!PelodrixController::StartSocketLibrary()) {
        QMessageBox::critical(this, QStringLiteral("Error"), QString::fromUtf8(SOCKET_LIBRARY_FAILED));
        done(QDialog::Rejected);
        return true;
    }
    LoadSettings();
    return true;
}

void CPelodrixDlg::LoadSettings() {
    const auto settings = AppSettings();
    // A size saved at another scale or for a larger screen is not reused,
    // nor the column widths that went with it.
    if (const QByteArray g = WindowGeometryToReuse(*settings, QStringLiteral("window/geometry"), this); !g.isEmpty()) {
        restoreGeometry(g);
        if (const QByteArray h = settings->value(QStringLiteral("window/columns")).toByteArray(); !h.isEmpty()) {
            m_ui->listDevices->horizontalHeader()->restoreState(h);
            m_columnFitter->KeepRestoredWidths();
        }
    }
    const list_sort sort = sort_from_store({settings->value(QStringLiteral("window/sortColumn"), -1).toInt(),
                                            settings->value(QStringLiteral("window/sortOrder"), 0).toInt()},
                                           DeviceTableModel::column_count);
    if (sort.column >= 0) Sort(sort.column, sort.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CPelodrixDlg::SaveSettings() {
    const auto settings = AppSettings();
    StoreWindowGeometry(*settings, QStringLiteral("window/geometry"), this);
    settings->setValue(QStringLiteral("window/columns"), m_ui->listDevices->horizontalHeader()->saveState());
    settings->setValue(QStringLiteral("window/sortColumn"), m_sorted->sortColumn());
    settings->setValue(QStringLiteral("window/sortOrder"), static_cast<int>(m_sorted->sortOrder()));
}

bool CPelodrixDlg::ConfirmQuit() {
    QMessageBox box(QMessageBox::Question, windowTitle(), QStringLiteral("An operation is running. Quit anyway?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void CPelodrixDlg::done(int r) {
    if (!m_bClosing) {
        // A set-IP cut short leaves the device's answer unread; an upload cut
        // off halfway can leave a device with half an image.
        if (m_bInitDone && (m_controller->m_bSetIPWaiting || m_controller->m_bUploading || CampaignRunning()) &&
            !ConfirmQuit()) return;
        m_bClosing = true;
        if (m_bInitDone) SaveSettings();
        // From here on no event is handled and no worker waits for room.
        m_controller->Stop();
        PelodrixController::ReleaseSocketLibrary();
    }
    QDialog::done(r);
}

void CPelodrixDlg::reject() { done(QDialog::Rejected); }

void CPelodrixDlg::OnQuit() { done(QDialog::Accepted); }

void CPelodrixDlg::UpdateData(bool bSaveAndValidate) {
    if (bSaveAndValidate)
        m_strStatus = m_ui->statusLine->text();
    else
        m_ui->statusLine->setText(m_strStatus);
    KeepStatusInView();
}

void CPelodrixDlg::SetStatusDetail(const QString& text) {
    // Reasons carry paths and names from files: shown as the text they
    // are, never as markup.
    m_ui->statusCause->setTextFormat(Qt::PlainText);
    m_ui->statusCause->setText(text);
    m_ui->statusCause->setToolTip(text);
    m_ui->statusLine->setToolTip(text);
    KeepStatusInView();
}

void CPelodrixDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    KeepStatusInView();
}

void CPelodrixDlg::KeepStatusInView() {
    // The status texts wrap in a narrow window and then need more lines. A
    // window's least size does not follow a height that depends on its
    // width, so it is set here: the window is never so low that the last
    // lines of a failure's reason are cut off.
    if (!m_bInitDone || m_bFittingStatus || layout() == nullptr) return;
    m_bFittingStatus = true;
    layout()->activate();
    int wrapped = layout()->totalMinimumHeightForWidth(width());
    // No taller than the screen holds, the title bar included.
    if (const QScreen* s = screen(); s != nullptr)
        wrapped = std::min(wrapped, s->availableGeometry().height() -
                                        std::max(frameGeometry().height() - height(), 32));
    const int least = std::max(layout()->totalMinimumSize().height(), wrapped);
    if (minimumHeight() != least) setMinimumHeight(least);
    if (height() < least) resize(width(), least);
    m_bFittingStatus = false;
}

QString CPelodrixDlg::StatusDetail() const { return m_ui->statusCause->text(); }

void CPelodrixDlg::SetBarPos(int pos) {
    // QProgressBar ignores a value outside its range; the bar shows it at
    // the nearer end instead, and a scan's last report can be 110.
    QProgressBar* bar = m_ui->progress;
    bar->setValue(std::clamp(pos, bar->minimum(), std::max(bar->minimum(), bar->maximum())));
}

// ---- the About box and the rescan's timer ----

void CPelodrixDlg::OnAbout() {
    CAboutDlg dlgAbout(this);
    dlgAbout.exec();
}

void CPelodrixDlg::OnTimer() {
    // The user has started something meanwhile (the buttons are enabled
    // while the timer runs). A scan under way already shows the devices as
    // they are now, and a second start would cut across its threads; a
    // set-IP wait or an upload would get its buttons unlocked by the scan's
    // end while it still runs.
    if (OperationRunning()) return;
    // What the set-IP came to stays in view through the scan that follows it.
    StartScan(m_controller->SetIPOutcome());
}

// ---- worker events ----

void CPelodrixDlg::ConnectController() {
    PelodrixController* c = m_controller.get();
    connect(c, &PelodrixController::eventHandled, this, [this, c](const worker_event& e) {
        std::visit(overloaded{
                       [this](const ev::scan_started& v) { OnScanStart(v.iface.net()); },
                       [this](const ev::scan_progress& v) { OnScanProgress(v.percent); },
                       // The controller counts the scan's threads: the last one ends it.
                       [this, c](const ev::scan_done&) {
                           if (c->m_nScanThreads == 0) OnScanDone(0, c->m_bScanFailed);
                       },
                       [this](const ev::refresh_devices&) { OnRefreshDevices(); },
                       [this](const ev::setip_started&) { OnSetIPStart(); },
                       [this](const ev::setip_progress& v) { OnSetIPProgress(v.percent); },
                       [this](const ev::setip_done& v) { OnSetIPDone(v.outcome); },
                       [this](const ev::upload_started&) { OnUploadStart(); },
                       [this](const ev::upload_progress& v) { OnUploadProgress(v.percent); },
                       [this, c](const ev::upload_done& v) {
                           OnUploadDone(v.outcome, c->UploadResult(), c->m_bUploadWasRunning);
                       },
                       // Rows go in a batch at a time: each batch is sorted and
                       // filtered into the view at once.
                       [this](const ev::device_found&) {
                           if (m_bRowsDue) return;
                           m_bRowsDue = true;
                           QTimer::singleShot(NEW_ROWS_MS, this, &CPelodrixDlg::ListNewDevices);
                       },
                   },
                   e);
    });
    connect(c, &PelodrixController::rescanDue, this, &CPelodrixDlg::OnTimer);
}

// ---- the Scan flow ----

void CPelodrixDlg::EnableButtons(bool bEnable) {
    m_bButtonsLocked = !bEnable;
    ApplyEnabled();
}

void CPelodrixDlg::ApplyEnabled() {
    const enabled_set e = EnabledNow();
    m_ui->btnScan->setEnabled(e.scan);
    m_ui->btnReboot->setEnabled(e.reboot);
    m_ui->btnSetIP->setEnabled(e.setip);
    m_ui->btnUpload->setEnabled(e.upload);
    m_ui->btnQuit->setEnabled(e.quit);
    m_ui->btnCancelUpload->setEnabled(e.cancel_upload);
    m_ui->btnCancelUpload->setVisible(!e.upload_shown);
    m_ui->btnUpload->setVisible(e.upload_shown);
}

void CPelodrixDlg::OnScan() { StartScan({}); }

void CPelodrixDlg::StartScan(const std::string& note) {
    // The doctor's probe holds the devices' port until it ends.
    if (DoctorRunning()) {
        SetStatusDetail(QString::fromLatin1(OPERATION_BUSY_TEXT));
        return;
    }
    m_nListenTime = m_nScanListenTime;
    m_ui->progress->setRange(0, 100);
    // The list is emptied only once the scan runs: one that cannot start
    // leaves the devices the user was looking at.
    const scan_flow_start started = m_scanFlow.Start(m_nListenTime, note, [this] {
        // The selected device (also one the filter hides) is selected again
        // once the new list is in.
        if (const device* selected = SelectedDevice())
            m_keepSelected = selected->key();
        else if (m_hiddenSelection)
            m_keepSelected = m_hiddenSelection;
        m_devices->Clear();
    });
    ShowFlowText(started.text);
    if (started.started) EnableButtons(false);
    UpdateData(false);
}

void CPelodrixDlg::OnScanStart(std::uint32_t) {
    ShowFlowText(scan_flow::Scanning());
    UpdateData(false);
}

void CPelodrixDlg::OnScanProgress(int percent) {
    if (const int bar = scan_flow::ProgressBar(m_ui->progress->value(), percent); bar >= 0) SetBarPos(bar);
}

// The last thread of the scan has ended (the controller counts them; any
// that failed fails the scan).
void CPelodrixDlg::OnScanDone(std::uint32_t, bool) {
    ShowFlowText(m_scanFlow.Done(!m_controller->Devices().empty()));
    EnableButtons(!OperationRunning());
    UpdateData(false);
}

void CPelodrixDlg::ListNewDevices() {
    m_bRowsDue = false;
    const std::span<const device> all = m_controller->Devices().all();
    const std::size_t listed = static_cast<std::size_t>(m_devices->HeardCount());
    // The registry only grows while a scan runs; anything else is the
    // refresh's to list.
    if (listed >= all.size() || m_devices->rowCount() != m_devices->HeardCount()) return;
    m_devices->AppendRecords(all.subspan(listed));
    // The device selected before the scan, as soon as it answers, unless
    // the user has chosen another meanwhile.
    if (!m_keepSelected || m_ui->listDevices->selectionModel()->hasSelection()) return;
    for (const device& d : all.subspan(listed)) {
        if (d.key() == *m_keepSelected) {
            RestoreSelection(m_keepSelected);
            m_keepSelected.reset();
            return;
        }
    }
}

void CPelodrixDlg::OnRefreshDevices() {
    m_devices->SetRecords(m_controller->Devices().all());
    ShowSiteMarks();
    if (m_keepSelected) {
        for (int row = 0; row < m_devices->HeardCount(); ++row) {
            if (m_devices->Record(row)->key() == *m_keepSelected) {
                RestoreSelection(m_keepSelected);
                break;
            }
        }
        m_keepSelected.reset();
    }
}
