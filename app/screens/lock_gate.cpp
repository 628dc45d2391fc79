/*
 * Builds the gate's widgets and keeps them in step with its LockState. The constructor stacks the
 * content and a hidden lock view in one column. It forwards the application's state changes and
 * the shell window's visibility to the state as lifecycle events. Each change of the state runs
 * refresh, which updates the button and the notice. Only when hiding flips does refresh swap the
 * content for the lock view, register or remove the cover, and move the keyboard focus. The first
 * show asks for an unlock once if the state is already locked.
 */
#include "screens/lock_gate.h"

#include "core/l10n.h"
#include "desktop/mail_view_cover.h"
#include "desktop/win_shell.h"
#include "screens/theme.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Side of the icon in device-independent pixels; the backing pixmap is this times the label's
// device pixel ratio.
constexpr int kIconSize = 72;

// The application's icon with rounded corners; a large mail sign in the primary colour when
// the picture cannot be loaded.
void setAppIcon(QLabel *label)
{
    QPixmap source(QStringLiteral(":/assets/icon.png"));
    const qreal ratio = label->devicePixelRatioF();
    // The fallback sign is sized to the same side as the picture, so the column's layout is the
    // same in both cases.
    if (source.isNull()) {
        label->setText(QStringLiteral("✉"));
        QFont font = label->font();
        font.setPixelSize(kIconSize);
        label->setFont(font);
        label->setStyleSheet(
            QStringLiteral("color: %1;").arg(Theme::instance().scheme().primary.name()));
        return;
    }
    // Drawn at the label's device pixel ratio so the icon stays sharp: 72 logical pixels at ratio
    // 2 give a 144-pixel backing image. The clip rounds its corners with a 16-pixel radius.
    QPixmap rounded(QSize(kIconSize, kIconSize) * ratio);
    rounded.setDevicePixelRatio(ratio);
    rounded.fill(Qt::transparent);
    QPainter p(&rounded);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kIconSize, kIconSize), 16, 16);
    p.setClipPath(clip);
    p.drawPixmap(QRect(0, 0, kIconSize, kIconSize), source);
    label->setPixmap(rounded);
}

} // namespace

LockGate::LockGate(QWidget *content, AccountState *accounts, LockState::Clock clock,
                   QWidget *parent)
    : QWidget(parent), m_state(accounts, std::move(clock)), m_content(content)
{
    const L l = L::system();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Reparenting moves the content into this gate, so the gate owns it and deletes it with
    // itself.
    m_content->setParent(this);
    layout->addWidget(m_content);

    m_view = new QWidget(this);
    m_view->setObjectName(QStringLiteral("lockView"));
    m_view->setAccessibleName(l.t(QStringLiteral("app")));
    // While merely covered there is no button: the view itself holds the focus, so that no key
    // reaches the hidden content.
    m_view->setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(m_view);
    column->addStretch();
    m_icon = new QLabel(m_view);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setAccessibleName(l.t(QStringLiteral("app")));
    setAppIcon(m_icon);
    column->addWidget(m_icon);
    auto *name = new QLabel(l.t(QStringLiteral("app")), m_view);
    name->setAlignment(Qt::AlignCenter);
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    name->setFont(big);
    column->addWidget(name);
    column->addSpacing(24);
    m_unlock = new QPushButton(m_view);
    m_unlock->setObjectName(QStringLiteral("unlock"));
    m_unlock->setText(l.t(QStringLiteral("unlock")));
    m_unlock->setAccessibleName(l.t(QStringLiteral("unlock")));
    m_unlock->setAutoDefault(true);
    column->addWidget(m_unlock, 0, Qt::AlignHCenter);
    m_unavailable = new QLabel(l.t(QStringLiteral("lock_unavailable")), m_view);
    m_unavailable->setObjectName(QStringLiteral("lockUnavailable"));
    m_unavailable->setAlignment(Qt::AlignCenter);
    m_unavailable->setWordWrap(true);
    column->addWidget(m_unavailable);
    column->addStretch();
    layout->addWidget(m_view);
    // Hidden until refresh finds that the state hides the content; m_hiding starts false to match.
    m_view->hide();

    // The unlock task's result is dropped; its outcome reaches the screen through the state's
    // changed signal and refresh.
    connect(m_unlock, &QPushButton::clicked, this, [this] { (void)m_state.unlock(); });
    connect(&m_state, &LockState::changed, this, &LockGate::refresh);
    // Only a GUI application reports application states; without one, only the window's visibility
    // drives the lifecycle.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &LockGate::applicationState);
    connect(&WinShell::instance(), &WinShell::visibleChanged, this, &LockGate::windowShown);
    // Started before the first refresh, so that refresh already sees the state's starting lock.
    m_state.start();
    refresh();
}

LockGate::~LockGate()
{
    // Removes this gate from the cover, so no cover is left registered for a destroyed gate.
    MailViewCover::instance().uncover(this);
}

void LockGate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show asks for an unlock; later returns are handled through the lifecycle
    // events.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // The prompt comes once the first frame is on the screen, over the lock view.
    QTimer::singleShot(0, this, [this] {
        // Checked when the timer fires, not when it is set, because the state may have changed in
        // between.
        if (m_state.locked())
            (void)m_state.unlock();
    });
}

void LockGate::applicationState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        m_state.lifecycle(LockState::Life::Resumed);
        break;
    case Qt::ApplicationInactive:
        m_state.lifecycle(LockState::Life::Inactive);
        break;
    case Qt::ApplicationHidden:
        m_state.lifecycle(LockState::Life::Hidden);
        break;
    case Qt::ApplicationSuspended:
        m_state.lifecycle(LockState::Life::Paused);
        break;
    }
}

void LockGate::windowShown(bool shown)
{
    // Hidden to the tray or minimised; shown again while the application has the focus is a
    // return (otherwise the activation that follows is).
    if (!shown)
        m_state.lifecycle(LockState::Life::Hidden);
    else if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        m_state.lifecycle(LockState::Life::Resumed);
}

void LockGate::refresh()
{
    const bool hide = m_state.hidesContent();
    const L l = L::system();
    m_unlock->setVisible(m_state.locked());
    m_unlock->setEnabled(!m_state.authenticating());
    const QString kind = m_state.kind();
    m_unlock->setAccessibleDescription(
        l.t(kind == QLatin1String("face")              ? QStringLiteral("lock_face")
                : kind == QLatin1String("fingerprint") ? QStringLiteral("lock_finger")
                                                       : QStringLiteral("lock_code")));
    m_unavailable->setVisible(m_state.locked() && !m_state.supported());
    // When hiding does not flip, only the focus may need moving. If the view held the focus while
    // merely covered and the button has since become visible and enabled, the focus passes to the
    // button.
    if (hide == m_hiding) {
        if (hide && m_state.locked() && m_view->hasFocus() && m_unlock->isEnabled())
            m_unlock->setFocus();
        return;
    }
    m_hiding = hide;
    if (hide) {
        // The focused widget is remembered only if it lies inside the content. QPointer clears it
        // if that widget is destroyed while hidden, and the content itself then takes the focus.
        QWidget *focus = QApplication::focusWidget();
        m_focus = focus && m_content->isAncestorOf(focus) ? focus : nullptr;
        MailViewCover::instance().cover(this);
        // The content is hidden before the view is shown and focused, so no control behind the
        // lock keeps the keyboard.
        m_content->hide();
        m_view->show();
        if (!m_unlock->isHidden() && m_unlock->isEnabled())
            m_unlock->setFocus();
        else
            m_view->setFocus();
    } else {
        m_view->hide();
        m_content->show();
        // Uncovered only after the content is shown again, the reverse of the order used when
        // hiding.
        MailViewCover::instance().uncover(this);
        if (m_focus)
            m_focus->setFocus();
        else
            m_content->setFocus();
    }
}
