// What the operation dialogs share: the platform dialog's life (initialised
// once just before it is first shown, ended with a result code), data
// exchange between controls and members, and the exchange helpers.
#pragma once

#include <QDialog>

#include <cstdint>

class QCheckBox;
class QLineEdit;
class CIPAddressCtrl;

class CDialog : public QDialog {
    Q_OBJECT
public:
    explicit CDialog(QWidget* pParent);

    // Shows the dialog modally; returns the code it was ended with (IDOK,
    // IDCANCEL...).
    int DoModal();
    void EndDialog(int nResult) { done(nResult); }

    // Controls to members (true) or members to controls (false). Reading
    // fails when an entry cannot be read; the user has been told then, the
    // focus is on that entry, and members after it in the exchange order
    // keep their values.
    bool UpdateData(bool bSaveAndValidate = true);

    // Escape, the close box and Cancel end the dialog with IDCANCEL.
    void reject() override;

protected:
    virtual bool DoDataExchange(bool bSaveAndValidate) = 0;
    // Runs once, before the dialog is first shown.
    virtual bool OnInitDialog() = 0;

    void setVisible(bool visible) override;
    // After setupUi: window frame, sizes from dialog units, fixed size; and
    // the control that has the focus when the dialog opens, its template's
    // first tab stop.
    void FinishTemplate(QWidget* pFirstTabStop);

private:
    bool m_bInitDone = false;
    QWidget* m_pFirstTabStop = nullptr;
};

// An unsigned decimal number, as the platform's exchange reads one: blanks,
// then at least one digit. Saturates at 2^32-1 like the C library's strtoul.
bool ParseUInt(const QString& text, std::uint32_t& value);

// On failure shows "Enter a positive integer." and selects the entry.
bool DDX_Text(bool bSaveAndValidate, QWidget* pDlg, QLineEdit* pEdit, std::uint32_t& value);
void DDX_Text(bool bSaveAndValidate, QLineEdit* pEdit, QString& value);
void DDX_IPAddress(bool bSaveAndValidate, CIPAddressCtrl* pCtrl, std::uint32_t& value);
void DDX_Check(bool bSaveAndValidate, QCheckBox* pCheck, int& value);

inline constexpr const char* TEXT_ENTER_POSITIVE_INTEGER = "Enter a positive integer.";
