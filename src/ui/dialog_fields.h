// What the operation dialogs share in reading their entries and in their
// frame: an unsigned number read as the platform's dialogs read one, with
// their refusal box, and a fixed-size dialog frame that stays on the screen.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QAbstractButton;
class QLineEdit;

// An unsigned decimal number: blanks, then at least one digit. Saturates at
// 2^32-1 like the C library's strtoul.
bool ParseUInt(const QString& text, std::uint32_t& value);

// Reads `edit` as ParseUInt does. When it does not read, `dialog` shows
// "Enter a positive integer." and the entry gets the focus with its text
// selected; `value` is left as it was.
bool ReadUIntEntry(QDialog* dialog, QLineEdit* edit, std::uint32_t& value);

// Narrows an entry to `digits` digits, or a button to its text with a
// margin, at the widget's font: a port entry or a "..." button need not be
// as wide as the style's default.
void FitToDigits(QLineEdit* edit, int digits);
void FitToText(QAbstractButton* button);

// Where a file dialog opened beside an entry starts: the file the entry
// names when it exists, else the folder it names or lies in when that
// exists, else the user's home folder; never the program's working folder
// (a path that is not absolute is not followed).
QString StartOfFileDialog(const QString& entry);

// A modal frame with title bar and system menu, no resizing, kept inside
// the screen's free area (its gaps smaller or its controls scrolling), and
// wide enough for its caption beside the title bar's icon and buttons.
void SetFixedDialogFrame(QDialog* dialog);

// A dialog whose controls are filled on its first show: its caller sets
// what they show between construction and exec().
class CFirstShowDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    // Fills the controls from what the caller set.
    virtual void OnInitDialog() = 0;
    void showEvent(QShowEvent* e) override {
        if (!m_bInitDone) {
            m_bInitDone = true;
            OnInitDialog();
        }
        QDialog::showEvent(e);
    }

private:
    bool m_bInitDone = false;
};

inline constexpr const char* TEXT_ENTER_POSITIVE_INTEGER = "Enter a positive integer.";
