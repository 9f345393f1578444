// An IPv4 address entry that behaves like the platform's IP address control:
// four fields of 0 to 255 in one box. Its value is held in host byte order
// (first octet in the highest byte); 0 shows as 0.0.0.0, and blank fields
// read as 0.
#pragma once

#include <QFrame>

#include <array>
#include <cstdint>

class QLineEdit;
class QLabel;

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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnFieldEdited(int i);
    void FocusField(int i, bool atStart);
    void LeaveByTab(bool forward);

    std::array<QLineEdit*, 4> m_fields{};
    std::array<QLabel*, 3> m_dots{};
};
