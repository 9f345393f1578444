#include "ui/IPAddressCtrl.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <iterator>
#include <utility>

#include "app/device_view.h"

CIPAddressCtrl::CIPAddressCtrl(QWidget* parent) : QFrame(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 2, 3, 2);
    row->setSpacing(0);
    auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        auto* f = new QLineEdit(this);
        f->setObjectName(QStringLiteral("field%1").arg(i));
        f->setFrame(false);
        f->setAlignment(Qt::AlignCenter);
        f->setMaxLength(3);
        f->setValidator(digits);
        // One tab stop for the whole control, as on the platform: the first
        // field stands for it in the tab chain; the others are reached by
        // typing, clicking and the arrow keys.
        f->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        f->setContextMenuPolicy(Qt::NoContextMenu);
        f->installEventFilter(this);
        connect(f, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
        m_fields[static_cast<std::size_t>(i)] = f;
        row->addWidget(f, 1);
        if (i < 3) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            row->addWidget(dot);
        }
    }
    setFocusProxy(m_fields[0]);
}

void CIPAddressCtrl::SetAddress(std::uint32_t dwAddress) {
    m_bAllSelected = false;
    m_nAdvancedTo = -1;
    for (int i = 0; i < 4; ++i)
        field(i)->setText(QString::number((dwAddress >> (24 - 8 * i)) & 0xFF));
}

int CIPAddressCtrl::GetAddress(std::uint32_t& dwAddress) const {
    dwAddress = 0;
    int filled = 0;
    for (int i = 0; i < 4; ++i) {
        const QString t = field(i)->text();
        std::uint32_t octet = 0;
        if (!t.isEmpty()) {
            ++filled;
            octet = std::min(255u, t.toUInt());
        }
        dwAddress |= octet << (24 - 8 * i);
    }
    return filled;
}

void CIPAddressCtrl::ClearAddress() {
    m_bAllSelected = false;
    m_nAdvancedTo = -1;
    for (auto* f : m_fields) f->clear();
}

bool CIPAddressCtrl::IsBlank() const {
    return std::all_of(m_fields.begin(), m_fields.end(), [](QLineEdit* f) { return f->text().isEmpty(); });
}

QString CIPAddressCtrl::text() const {
    QStringList parts;
    for (auto* f : m_fields) parts << f->text();
    return parts.join(QLatin1Char('.'));
}

std::optional<std::uint32_t> CIPAddressCtrl::ParseDotted(const QString& text) {
    // Qt's blanks, which know Unicode, go first.
    return parse_dotted(text.trimmed().toStdString());
}

QSize CIPAddressCtrl::sizeHint() const {
    const QFontMetrics fm(font());
    const int w = 4 * (fm.horizontalAdvance(QStringLiteral("2555")) + 2) + 3 * fm.horizontalAdvance(QStringLiteral(". ")) + 10;
    return {w, std::max(fm.height() + 8, 22)};
}

QSize CIPAddressCtrl::minimumSizeHint() const { return sizeHint(); }

void CIPAddressCtrl::FocusField(int i, bool atStart) {
    QLineEdit* f = field(i);
    f->setFocus(Qt::OtherFocusReason);
    f->setCursorPosition(atStart ? 0 : static_cast<int>(f->text().size()));
}

void CIPAddressCtrl::EnterField(int i) {
    // The old number is selected, so that what is typed next replaces it.
    FocusField(i, true);
    field(i)->selectAll();
}

void CIPAddressCtrl::StartOver() {
    ClearAddress();
    FocusField(0, true);
}

void CIPAddressCtrl::FillAll(std::uint32_t address) {
    SetAddress(address);
    FocusField(3, false);
}

void CIPAddressCtrl::LeaveByTab(bool forward) {
    QWidget* w = m_fields[0];  // the control's place in the tab chain
    for (int guard = 0; guard < 1000; ++guard) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w == nullptr || w == m_fields[0]) return;
        if (w != this && !isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
            w->isVisibleTo(window())) {
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

void CIPAddressCtrl::SelectAll() {
    m_bAllSelected = true;
    m_nAdvancedTo = -1;
    for (auto* f : m_fields) f->selectAll();
}

void CIPAddressCtrl::DropWholeSelection() {
    // A full field's move on is over as well.
    m_nAdvancedTo = -1;
    if (!m_bAllSelected) return;
    m_bAllSelected = false;
    for (auto* f : m_fields)
        if (!f->hasFocus()) f->deselect();
}

bool CIPAddressCtrl::Paste(int i, const QString& text) {
    const address_paste paste = paste_into_address(text.trimmed().toStdString());
    switch (paste.what) {
    case address_paste::whole_address:
        // A whole address fills all four fields, wherever the cursor was.
        FillAll(paste.address);
        return true;
    case address_paste::one_number:
        if (m_bAllSelected) {
            StartOver();
            i = 0;
        }
        // One number goes into the field like typed digits (and a full
        // field moves on).
        field(i)->insert(QString::fromStdString(paste.number));
        return true;
    case address_paste::refused: break;
    }
    QApplication::beep();
    return true;
}

void CIPAddressCtrl::OnFieldEdited(int i) {
    m_bAllSelected = false;
    QLineEdit* f = field(i);
    // A field never holds more than 255, and a full field moves on.
    if (f->text().toUInt() > 255) f->setText(QStringLiteral("255"));
    if (f->text().size() == 3 && f->cursorPosition() == 3 && i < 3) {
        EnterField(i + 1);
        m_nAdvancedTo = i + 1;
    }
}

namespace {

bool IsDigitKey(const QKeyEvent* key) {
    return key->text().size() == 1 && key->text()[0] >= QLatin1Char('0') && key->text()[0] <= QLatin1Char('9');
}

bool IsModifierOnly(const QKeyEvent* key) {
    static constexpr int modifiers[] = {Qt::Key_Shift, Qt::Key_Control,  Qt::Key_Alt,    Qt::Key_AltGr,
                                        Qt::Key_Meta,  Qt::Key_CapsLock, Qt::Key_NumLock};
    return std::find(std::begin(modifiers), std::end(modifiers), key->key()) != std::end(modifiers);
}

// The same key again, for another field.
void Forward(QLineEdit* to, const QKeyEvent* key) {
    QKeyEvent again(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                    static_cast<quint16>(key->count()));
    QCoreApplication::sendEvent(to, &again);
}

}  // namespace

bool CIPAddressCtrl::WholeAddressKeyPress(int i, QKeyEvent* key) {
    if (key->matches(QKeySequence::SelectAll)) return true;
    if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut)) {
        QGuiApplication::clipboard()->setText(IsBlank() ? QString() : text());
        if (key->matches(QKeySequence::Cut)) StartOver();
        return true;
    }
    if (key->matches(QKeySequence::Paste)) return Paste(i, QGuiApplication::clipboard()->text());
    const bool digit = IsDigitKey(key);
    if (digit || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) {
        // Backspace and Delete clear the address; the first digit starts a
        // new one.
        StartOver();
        if (digit) Forward(m_fields[0], key);
        return true;
    }
    // Any other key works on the field it was pressed in.
    DropWholeSelection();
    return false;
}

bool CIPAddressCtrl::FieldKeyPress(int i, QKeyEvent* key) {
    if (IsModifierOnly(key)) return false;
    const bool justAdvanced = std::exchange(m_nAdvancedTo, -1) == i;
    if (m_bAllSelected && WholeAddressKeyPress(i, key)) return true;
    QLineEdit* f = field(i);
    if (key->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return true;
    }
    if (key->matches(QKeySequence::Paste)) return Paste(i, QGuiApplication::clipboard()->text());
    if (IsDigitKey(key) && i < 3 && f->text().size() == 3 && f->cursorPosition() == 3 && !f->hasSelectedText() &&
        key->modifiers() == Qt::NoModifier) {
        // A digit after a full field begins the next one.
        EnterField(i + 1);
        Forward(field(i + 1), key);
        return true;
    }
    switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // Tab leaves the control from whichever field has the focus.
            if ((key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
                LeaveByTab(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
                return true;
            }
            break;
        case Qt::Key_Period:
        case Qt::Key_Space:
            // The separator moves to the next field, unless this one is still
            // empty or a full field has just moved on to it by itself: that
            // move was this separator's.
            if (i < 3 && !f->text().isEmpty() && !justAdvanced) EnterField(i + 1);
            return true;
        case Qt::Key_Backspace:
            // At a field's start (or where a full field has just moved on to,
            // its old number not yet replaced) it goes back to the end of the
            // previous field.
            if (i > 0 && (justAdvanced || (f->cursorPosition() == 0 && !f->hasSelectedText()))) {
                FocusField(i - 1, false);
                return true;
            }
            break;
        case Qt::Key_Left:
            if (f->cursorPosition() != 0 || i == 0) break;
            FocusField(i - 1, false);
            return true;
        case Qt::Key_Right:
            if (f->cursorPosition() != f->text().size() || i == 3) break;
            FocusField(i + 1, true);
            return true;
        case Qt::Key_Home:
            FocusField(0, true);
            return true;
        case Qt::Key_End:
            FocusField(3, false);
            return true;
        default: break;
    }
    return false;
}

// A click selects the field's number, as entering it by the keyboard does,
// so that what is typed next replaces it; a drag keeps what it selected. The
// X11 selection pasted with the middle button: a whole address fills the
// four fields. True when the release was handled here.
bool CIPAddressCtrl::FieldMouseRelease(QLineEdit* f, QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !m_bInRelease) {
        // The field handles the release first (it may drop the selection a
        // click lands in), then the number is selected.
        m_bInRelease = true;
        QCoreApplication::sendEvent(f, event);
        m_bInRelease = false;
        if (!f->hasSelectedText()) f->selectAll();
        m_nAdvancedTo = -1;
        return true;
    }
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        if (const auto address = ParseDotted(QGuiApplication::clipboard()->text(QClipboard::Selection))) {
            FillAll(*address);
            return true;
        }
    }
    return false;
}

bool CIPAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    const auto at = std::find(m_fields.begin(), m_fields.end(), watched);
    if (at == m_fields.end()) return QFrame::eventFilter(watched, event);
    QLineEdit* f = *at;
    switch (event->type()) {
        case QEvent::FocusIn: {
            update();  // the box's focus frame
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Entered from elsewhere by the keyboard or the program: what is
            // typed replaces the field's number (moves inside the control
            // place the cursor themselves afterwards).
            if (reason == Qt::OtherFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                reason == Qt::ShortcutFocusReason)
                f->selectAll();
            break;
        }
        case QEvent::FocusOut: {
            update();
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) break;
            // A number typed with leading zeros shows as it reads.
            if (f->text().size() > 1 && f->text().startsWith(QLatin1Char('0')))
                f->setText(QString::number(f->text().toUInt()));
            QWidget* now = QApplication::focusWidget();
            if (now == nullptr || !isAncestorOf(now)) DropWholeSelection();
            break;
        }
        case QEvent::MouseButtonPress:
            DropWholeSelection();
            break;
        case QEvent::MouseButtonRelease:
            if (FieldMouseRelease(f, static_cast<QMouseEvent*>(event))) return true;
            break;
        case QEvent::KeyPress:
            if (FieldKeyPress(static_cast<int>(at - m_fields.begin()), static_cast<QKeyEvent*>(event))) return true;
            break;
        default: break;
    }
    return QFrame::eventFilter(watched, event);
}

void CIPAddressCtrl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // A disabled control greys its box, fields and dots alike.
        setBackgroundRole(isEnabled() ? QPalette::Base : QPalette::Window);
        update();
    }
    QFrame::changeEvent(event);
}

void CIPAddressCtrl::paintEvent(QPaintEvent*) {
    // Drawn as one line edit, so the four fields read as a single entry.
    QPainter p(this);
    QStyleOptionFrame opt;
    opt.initFrom(this);
    opt.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, this);
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    if (std::any_of(m_fields.begin(), m_fields.end(), [](QLineEdit* f) { return f->hasFocus(); }))
        opt.state |= QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &p, this);
}
