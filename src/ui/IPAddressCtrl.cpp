#include "ui/IPAddressCtrl.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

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
            m_dots[static_cast<std::size_t>(i)] = dot;
            row->addWidget(dot);
        }
    }
    setFocusProxy(m_fields[0]);
}

void CIPAddressCtrl::SetAddress(std::uint32_t dwAddress) {
    for (int i = 0; i < 4; ++i)
        m_fields[static_cast<std::size_t>(i)]->setText(QString::number((dwAddress >> (24 - 8 * i)) & 0xFF));
}

int CIPAddressCtrl::GetAddress(std::uint32_t& dwAddress) const {
    dwAddress = 0;
    int filled = 0;
    for (int i = 0; i < 4; ++i) {
        const QString t = m_fields[static_cast<std::size_t>(i)]->text();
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
    for (auto* f : m_fields) f->clear();
}

bool CIPAddressCtrl::IsBlank() const {
    for (auto* f : m_fields)
        if (!f->text().isEmpty()) return false;
    return true;
}

QString CIPAddressCtrl::text() const {
    QStringList parts;
    for (auto* f : m_fields) parts << f->text();
    return parts.join(QLatin1Char('.'));
}

QSize CIPAddressCtrl::sizeHint() const {
    const QFontMetrics fm(font());
    const int w = 4 * (fm.horizontalAdvance(QStringLiteral("2555")) + 2) + 3 * fm.horizontalAdvance(QStringLiteral(". ")) + 10;
    return {w, std::max(fm.height() + 8, 22)};
}

QSize CIPAddressCtrl::minimumSizeHint() const { return sizeHint(); }

void CIPAddressCtrl::FocusField(int i, bool atStart) {
    QLineEdit* f = m_fields[static_cast<std::size_t>(i)];
    f->setFocus(Qt::OtherFocusReason);
    f->setCursorPosition(atStart ? 0 : static_cast<int>(f->text().size()));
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

void CIPAddressCtrl::OnFieldEdited(int i) {
    QLineEdit* f = m_fields[static_cast<std::size_t>(i)];
    // A field never holds more than 255, and a full field moves on.
    if (f->text().toUInt() > 255) f->setText(QStringLiteral("255"));
    if (f->text().size() == 3 && f->cursorPosition() == 3 && i < 3) {
        FocusField(i + 1, true);
        m_fields[static_cast<std::size_t>(i + 1)]->selectAll();
    }
}

bool CIPAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();  // the box's focus frame
    if (event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
    int i = 0;
    while (i < 4 && m_fields[static_cast<std::size_t>(i)] != watched) ++i;
    if (i == 4) return QFrame::eventFilter(watched, event);
    QLineEdit* f = m_fields[static_cast<std::size_t>(i)];
    const auto* key = static_cast<QKeyEvent*>(event);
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
            // The separator moves to the next field, unless this one is still empty.
            if (i < 3 && !f->text().isEmpty()) {
                FocusField(i + 1, true);
                m_fields[static_cast<std::size_t>(i + 1)]->selectAll();
            }
            return true;
        case Qt::Key_Backspace:
            if (f->cursorPosition() == 0 && !f->hasSelectedText() && i > 0) {
                FocusField(i - 1, false);
                return true;
            }
            break;
        case Qt::Key_Left:
            if (f->cursorPosition() == 0 && i > 0) {
                FocusField(i - 1, false);
                return true;
            }
            break;
        case Qt::Key_Right:
            if (f->cursorPosition() == f->text().size() && i < 3) {
                FocusField(i + 1, true);
                return true;
            }
            break;
        case Qt::Key_Home:
            FocusField(0, true);
            return true;
        case Qt::Key_End:
            FocusField(3, false);
            return true;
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
