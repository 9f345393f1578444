/*
 * Lets the user enter the address, port, reboot choice and file of a firmware upload, and checks
 * them before the dialog may close. Values pass through working members: OnInitDialog fills these
 * from m_target and the stored settings, ShowValues puts them in the controls, and ReadControls
 * takes them back. Only an accepted Upload copies them into m_target, where the caller finds the
 * result. The advanced options bypass this path and are written straight into m_target.settings.
 */
#include "ui/DlgUploadFirmware.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "net/device_text.h"
#include "net/status_text.h"
#include "net/tftp_upload.h"
#include "platform/file.h"
#include "ui/DlgUploadAdvanced.h"
#include "ui/IPAddressCtrl.h"
#include "ui/app_settings.h"
#include "ui/dialog_fields.h"
#include "ui_upload_firmware.h"

CDlgUploadFirmware::CDlgUploadFirmware(QWidget* pParent) : CFirstShowDialog(pParent), m_ui(new Ui::CDlgUploadFirmware) {
    m_ui->setupUi(this);
    // Limits typing to digits only; an empty entry or a number too large for a port still gets
    // through here and is left to accept().
    m_ui->editPort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    FitToDigits(m_ui->editPort, 6);
    FitToText(m_ui->btnBrowse);
    // Must come before AddButton, which opens the advanced dialog on this same object and writes
    // the choice back into it. That choice therefore stays even if the upload is then cancelled.
    m_target.settings = CDlgUploadAdvanced::Load();
    CDlgUploadAdvanced::AddButton(this, m_ui->buttonsRow, m_ui->btnBrowse, m_target.settings);
    SetFixedDialogFrame(this);
    connect(m_ui->btnBrowse, &QPushButton::clicked, this, &CDlgUploadFirmware::OnBrowseClicked);
    connect(m_ui->btnUpload, &QPushButton::clicked, this, &CDlgUploadFirmware::accept);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &CDlgUploadFirmware::reject);
}

// Defined here because the unique_ptr needs the complete Ui class to delete it, and the header
// only declares that class.
CDlgUploadFirmware::~CDlgUploadFirmware() = default;

bool CDlgUploadFirmware::ReadControls() {
    if (!ReadUIntEntry(this, m_ui->editPort, m_nPort)) return false;
    m_bSendReboot = m_ui->chkSendReboot->isChecked() ? 1 : 0;
    m_ui->ipRemote->GetAddress(m_dwRemoteIP);
    m_strFileName = m_ui->editFileName->text();
    return true;
}

void CDlgUploadFirmware::ShowValues() {
    m_ui->editPort->setText(QString::number(m_nPort));
    m_ui->chkSendReboot->setChecked(m_bSendReboot != 0);
    m_ui->ipRemote->SetAddress(m_dwRemoteIP);
    m_ui->editFileName->setText(m_strFileName);
}

void CDlgUploadFirmware::OnInitDialog() {
    m_dwRemoteIP = m_target.ip;
    m_nPort = m_target.port;
    m_strFileName = m_target.file_name;
    // A port of 0 in m_target means none was given.
    if (m_nPort == 0) m_nPort = TFTP_DEFAULT_PORT;
    // The box and the file are as they were at the last upload (ticked and
    // empty the first time), so that a series of devices needs no retyping.
    const auto settings = AppSettings();
    m_bSendReboot = settings->value(QStringLiteral("upload/reboot"), 1).toInt() != 0 ? 1 : 0;
    if (m_strFileName.isEmpty()) m_strFileName = settings->value(QStringLiteral("upload/file")).toString();
    ShowValues();
    m_ui->btnUpload->setFocus(Qt::TabFocusReason);
}

void CDlgUploadFirmware::OnBrowseClicked() {
    // What was typed so far must survive the copy back below; with a port
    // that cannot be read there is nothing safe to copy back, so stop here.
    if (!ReadControls()) return;
    QFileDialog dlgFile(this);
    dlgFile.setAcceptMode(QFileDialog::AcceptOpen);
    dlgFile.setFileMode(QFileDialog::ExistingFile);
    // This folder changes only when an upload is accepted, so browsing and then cancelling leaves
    // it alone.
    if (const QString folder = AppSettings()->value(QStringLiteral("upload/folder")).toString(); !folder.isEmpty())
        dlgFile.setDirectory(folder);
    dlgFile.selectFile(QStringLiteral("*.bin"));
    if (dlgFile.exec() == QDialog::Accepted && !dlgFile.selectedFiles().isEmpty())
        m_strFileName = QDir::toNativeSeparators(dlgFile.selectedFiles().constFirst());
    ShowValues();
}

void CDlgUploadFirmware::accept() {
    if (!ReadControls()) return;
    // A TFTP server port is 1 to 65535; anything else would silently go to
    // another port once cut to 16 bits.
    if (m_nPort == 0 || m_nPort > 0xFFFF) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("The remote port must be a number from 1 to 65535."));
        m_ui->editPort->setFocus(Qt::OtherFocusReason);
        m_ui->editPort->selectAll();
        return;
    }
    // Trimming comes before the empty check, so a name of blanks alone is refused as well.
    m_strFileName = QString::fromStdString(std::string(trim_blanks(m_strFileName.toStdString())));
    unsigned kind = 0;
    std::uint64_t size = 0;
    if (m_strFileName.isEmpty() || file_kind(QFile::encodeName(m_strFileName).toStdString(), kind, size) != 0) {
        QMessageBox::information(this, QStringLiteral("Error"), QStringLiteral("Please enter correct file name."));
        return;
    }
    // Only a regular file is refused for a size of 0; other kinds pass whatever size was reported.
    if ((kind & FILE_KIND_MASK) == FILE_KIND_REGULAR && size == 0) {
        QMessageBox::critical(this, QStringLiteral("Error"), QString::fromLatin1(UPLOAD_EMPTY_FILE_TEXT));
        return;
    }
    m_target.ip = m_dwRemoteIP;
    // The range check above keeps this cut lossless: without it, 65605 would become port 69.
    m_target.port = static_cast<std::uint16_t>(m_nPort & 0xFFFF);
    m_target.reboot = m_bSendReboot;
    m_target.file_name = m_strFileName;
    const auto settings = AppSettings();
    settings->setValue(QStringLiteral("upload/reboot"), m_bSendReboot != 0 ? 1 : 0);
    settings->setValue(QStringLiteral("upload/file"), m_strFileName);
    settings->setValue(QStringLiteral("upload/folder"), QFileInfo(m_strFileName).absolutePath());
    // Closes the dialog as accepted, so m_target has to be complete by now.
    QDialog::accept();
}
