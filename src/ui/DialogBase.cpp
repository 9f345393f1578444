/*
 * Runs a dialog from its first show to its result code and moves values between controls and
 * variables. DoModal shows the dialog, which makes setVisible run OnInitDialog once; it then
 * enters exec(), or returns the result at once if the initialisation ended the dialog. UpdateData
 * hands its direction to the derived class's DoDataExchange, for which the DDX functions are the
 * building blocks. FinishTemplate needs the layout to exist already, since it sets a constraint on
 * it.
 */
#include "ui/DialogBase.h"

#include <QCheckBox>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>

#include "ui/IPAddressCtrl.h"
#include "ui/controls.h"
#include "ui/resource.h"
#include "ui/screen_fit.h"

CDialog::CDialog(QWidget* pParent) : QDialog(pParent) {}

int CDialog::DoModal() {
    // Modal from its first show on; exec() would not make a dialog that is
    // already visible modal.
    setAttribute(Qt::WA_ShowModal, true);
    show();
    if (!isVisible()) return result();  // initialisation ended it
    return exec();
}

bool CDialog::UpdateData(bool bSaveAndValidate) { return DoDataExchange(bSaveAndValidate); }

void CDialog::reject() { done(IDCANCEL); }

void CDialog::setVisible(bool visible) {
    if (visible && !m_bInitDone) {
        // Set before OnInitDialog, so that a show from within it does not start the initialisation
        // again. The result is cleared for the same call: a nonzero one afterwards means that the
        // dialog was ended there.
        m_bInitDone = true;
        setResult(0);
        const bool bDefaultFocus = OnInitDialog();
        if (result() != 0) return;  // ended during initialisation
        if (bDefaultFocus && m_pFirstTabStop != nullptr) m_pFirstTabStop->setFocus(Qt::TabFocusReason);
    }
    QDialog::setVisible(visible);
}

void CDialog::FinishTemplate(QWidget* pFirstTabStop) {
    m_pFirstTabStop = pFirstTabStop;
    // A modal frame with title bar and system menu; no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    ensurePolished();
    dialog_units(font()).apply(this);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // On a small or scaled screen it still fits, its gaps smaller or scrolling.
    KeepOnScreen(this);
}

bool ParseUInt(const QString& text, std::uint32_t& value) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
    // isDigit also accepts the digits of other scripts, hence the limit to ASCII. On failure value
    // keeps what it had.
    if (i == text.size() || !text[i].isDigit() || text[i].unicode() > 0x7F) return false;
    std::uint64_t v = 0;
    // The sum needs 64 bits: it reaches at most 4294967295 * 10 + 9 before it is cut back, so
    // "4294967296" gives 4294967295. Reading stops at the first character that is no digit: "12ab"
    // gives 12.
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(text[i].unicode() - '0'), 0xFFFFFFFFu);
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool DDX_Text(bool bSaveAndValidate, QWidget* pDlg, QLineEdit* pEdit, std::uint32_t& value) {
    if (!bSaveAndValidate) {
        pEdit->setText(QString::number(value));
        return true;
    }
    std::uint32_t v = 0;
    if (!ParseUInt(pEdit->text(), v)) {
        QMessageBox::warning(pDlg, QStringLiteral("Error"), QString::fromLatin1(TEXT_ENTER_POSITIVE_INTEGER));
        pEdit->setFocus(Qt::OtherFocusReason);
        pEdit->selectAll();
        return false;
    }
    value = v;
    return true;
}

void DDX_Text(bool bSaveAndValidate, QLineEdit* pEdit, QString& value) {
    if (bSaveAndValidate)
        value = pEdit->text();
    else
        pEdit->setText(value);
}

void DDX_IPAddress(bool bSaveAndValidate, CIPAddressCtrl* pCtrl, std::uint32_t& value) {
    if (bSaveAndValidate)
        pCtrl->GetAddress(value);
    else
        pCtrl->SetAddress(value);
}

void DDX_Check(bool bSaveAndValidate, QCheckBox* pCheck, int& value) {
    if (bSaveAndValidate)
        value = pCheck->isChecked() ? 1 : 0;
    else
        pCheck->setChecked(value != 0);
}
