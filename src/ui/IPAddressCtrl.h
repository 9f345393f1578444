// An IPv4 address entry that behaves like the platform's IP address control:
// four fields of 0 to 255 in one box. Its value is held in host byte order
// (first octet in the highest byte); 0 shows as 0.0.0.0, and blank fields
// read as 0.
//
// Typing an address as it is written gives that address, whatever the
// fields held before: a field entered by the keyboard (a full field moving
// on, ".", Tab) or by a click has its old number selected, so the first digit
// replaces it, wherever in the field the click landed (a drag still selects
// what it covers); a "." right after a field has moved on by itself is the
// separator the user typed for that move and is not taken again. Digits
// without dots fill each field up to three and move on, so "192168100200"
// typed from the first field is 192.168.100.200; typed into the last field,
// an address gives that field only. Ctrl+A selects the whole address, and
// pasting a dotted address fills all four fields.
#pragma once

#include <QFrame>

#include <array>
#include <cstdint>
#include <optional>

class QKeyEvent;
class QLineEdit;
class QMouseEvent;

class CIPAddressCtrl : public QFrame {
    Q_OBJECT
public:
    explicit CIPAddressCtrl(QWidget* parent = nullptr);

    void SetAddress(std::uint32_t dwAddress);
    // Reads the four fields (blank ones as 0) into `dwAddress`; returns how
    // many fields were not blank.
    int GetAddress(std::uint32_t& dwAddress) const;
    void ClearAddress();
    bool IsBlank() const;

    // "a.b.c.d" as shown, blank fields left empty.
    QString text() const;
    QLineEdit* field(int i) const { return m_fields[static_cast<std::size_t>(i)]; }

    // Whether Ctrl+A has selected the whole address (until the next edit or move).
    bool IsAllSelected() const { return m_bAllSelected; }

    // A whole dotted address ("a.b.c.d", each part 0 to 255, blanks around
    // it allowed) in host byte order; nothing for any other text.
    static std::optional<std::uint32_t> ParseDotted(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnFieldEdited(int i);
    void FocusField(int i, bool atStart);
    void EnterField(int i);  // by the keyboard: its old number selected
    void StartOver();  // a blank address, the cursor in the first field
    void FillAll(std::uint32_t address);  // the cursor after the last field
    void LeaveByTab(bool forward);
    bool FieldKeyPress(int i, QKeyEvent* key);
    bool FieldMouseRelease(QLineEdit* f, QMouseEvent* event);
    bool WholeAddressKeyPress(int i, QKeyEvent* key);
    bool Paste(int i, const QString& text);
    void SelectAll();
    void DropWholeSelection();

    std::array<QLineEdit*, 4> m_fields{};
    // The field that a full field has just moved on to; -1 once any other
    // key has been pressed.
    int m_nAdvancedTo = -1;
    bool m_bAllSelected = false;
    bool m_bInRelease = false;  // a click's release, passed on to its field
};
