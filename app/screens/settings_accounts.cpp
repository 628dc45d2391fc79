// The settings screen's mailboxes: one row per account, signing out, reordering by dragging a
// row's handle (or Alt+Up and Alt+Down on it), adding a mailbox and the address book.
#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "screens/account_settings_screen.h"
#include "screens/add_account_screen.h"
#include "screens/confirm_sheet.h"
#include "screens/contacts/book_screen.h"
#include "screens/navigator.h"
#include "screens/relogin.h"
#include "screens/settings_rows.h"
#include "screens/settings_screen.h"
#include "screens/theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// (Braced parameter lists stay out of coroutines: GCC 12 mis-compiles them there.)
QString signOutQuestion(const L &l, const QString &email)
{
    // The translated question's {email} placeholder is filled with the mailbox address.
    return l.t(QStringLiteral("remove_account_q"), {{QStringLiteral("email"), email}});
}

} // namespace

QFrame *SettingsScreen::accountsCard(QWidget *parent)
{
    // SettingsRows::card hands back the card's column layout through this out-parameter; every row
    // below is added to it.
    QVBoxLayout *rows = nullptr;
    QFrame *card = SettingsRows::card(m_l.t(QStringLiteral("accounts")), parent, &rows);
    const ColorScheme &scheme = Theme::instance().scheme();
    const QList<std::shared_ptr<Api>> &accounts = Accounts::instance().list();
    // Reorder handles appear only with more than three accounts. With three or fewer, neither
    // dragging nor Alt+Up/Down is available, because both are handled through the handle's event
    // filter.
    const bool handles = accounts.size() > 3;
    const bool russian = m_l.language() == QLatin1String("ru");
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const std::shared_ptr<Api> api = accounts.at(i);
        QString subtitle;
        // Priority is: needs sign-in, then server-handled external, then external. A plain direct
        // mailbox gets no subtitle, so its row is 40 high instead of 52.
        if (api->relogin)
            subtitle = m_l.t(QStringLiteral("needs_login"));
        else if (api->isServerExt())
            subtitle = Api::providerName(api->provider, russian) + QStringLiteral(" · ")
                + m_l.t(QStringLiteral("ext_server_sub"));
        else if (api->isExt())
            subtitle = Api::providerName(api->provider, russian);
        auto *row = new SettingsRow(api->email, subtitle, card);
        // The per-address object name lets refresh() find this row again and give back its focus
        // after a rebuild.
        row->setObjectName(QStringLiteral("account:") + api->email);
        row->setLeading(api->isExt() ? QStringLiteral("🔗") : QStringLiteral("@"));
        if (api->relogin)
            row->setSubtitleRole("error");
        if (handles) {
            auto *handle = new QToolButton;
            handle->setObjectName(QStringLiteral("reorder:") + api->email);
            handle->setProperty("rowTool", true);
            handle->setIcon(
                SettingsRows::icon(SettingsRows::Icon::Handle, scheme.onSurfaceVariant));
            handle->setIconSize(QSize(20, 20));
            handle->setAccessibleName(m_l.t(QStringLiteral("reorder")));
            handle->setAccessibleDescription(api->email);
            handle->setToolTip(m_l.t(QStringLiteral("reorder")));
            handle->setFocusPolicy(Qt::StrongFocus);
            handle->setCursor(Qt::OpenHandCursor);
            // This property marks the button for eventFilter and holds the account's position.
            // That position equals its index in m_accountRows, because rows are appended in list
            // order.
            handle->setProperty("accountIndex", int(i));
            handle->installEventFilter(this);
            row->addTrailing(handle);
        }
        auto *signOut = new QToolButton;
        signOut->setObjectName(QStringLiteral("signout:") + api->email);
        signOut->setProperty("rowTool", true);
        signOut->setIcon(SettingsRows::icon(SettingsRows::Icon::SignOut, scheme.error));
        signOut->setIconSize(QSize(20, 20));
        signOut->setAccessibleName(m_l.t(QStringLiteral("remove_account")));
        signOut->setAccessibleDescription(api->email);
        signOut->setToolTip(m_l.t(QStringLiteral("remove_account")));
        signOut->setFocusPolicy(Qt::StrongFocus);
        // The captured shared_ptr keeps the Api alive for as long as the connection's lambda
        // exists.
        connect(signOut, &QToolButton::clicked, this, [this, api] { (void)this->signOut(api); });
        row->addTrailing(signOut);
        connect(row, &QPushButton::clicked, this, [this, api] { accountTapped(api); });
        rows->addWidget(row);
        // accountRowAt turns a point into an account index by position in this list, so its order
        // must match Accounts::list().
        m_accountRows << row;
    }

    auto *add = new SettingsRow(m_l.t(QStringLiteral("add_account")), {}, card);
    add->setObjectName(QStringLiteral("add_account"));
    add->setLeading(QStringLiteral("+"));
    connect(add, &QPushButton::clicked, this, [this] { AddAccountScreen::openOver(this); });
    rows->addWidget(add);
    auto *book
        = new SettingsRow(m_l.t(QStringLiteral("book")), m_l.t(QStringLiteral("book_hint")), card);
    book->setObjectName(QStringLiteral("book"));
    connect(book, &QPushButton::clicked, this, [this] {
        if (Navigator *navigator = Navigator::of(this))
            (void)navigator->push(new BookScreen(Accounts::instance().current(), false));
    });
    rows->addWidget(book);
    // The weight is the account rows plus the add and address-book rows. refresh() reads this
    // property because this card's builder entry gives 0.
    card->setProperty("rows", int(accounts.size()) + 2);
    return card;
}

void SettingsScreen::accountTapped(std::shared_ptr<Api> api)
{
    // Checks run in order: an account needing sign-in always goes to sign-in, even if it is
    // server-handled.
    if (api->relogin) {
        (void)Relogin::reloginApi(this, api);
        return;
    }
    // moveToDevice is a static hook that may be empty. Without it, a server-handled mailbox opens
    // its ordinary settings screen.
    if (api->isServerExt() && moveToDevice) {
        moveToDevice(this, api);
        return;
    }
    AccountSettingsScreen::openFor(this, api);
}

QCoro::Task<> SettingsScreen::signOut(std::shared_ptr<Api> api)
{
    QPointer<SettingsScreen> self(this);
    const QString question = signOutQuestion(m_l, api->email);
    QCoro::Task<bool> asking = confirmAction(this, question, m_l.t(QStringLiteral("signout")));
    const bool confirmed = co_await std::move(asking);
    // Nothing happens on cancel, or if the screen was closed while the question was open.
    if (!confirmed || !self)
        co_return;
    // The Navigator is taken before the removal is awaited, so the return to the first screen
    // still works if this screen is gone by then.
    QPointer<Navigator> navigator = Navigator::of(this);
    try {
        co_await Accounts::instance().remove(api);
    } catch (const ApiError &e) {
        // A failed removal shows its message only if the screen still exists, and nothing else
        // follows.
        if (self)
            showNotice(e.message);
        co_return;
    }
    // The last account gone: back to the first screen, which is now the sign-in screen.
    if (Accounts::instance().isEmpty() && navigator)
        navigator->popToFirst();
}

void SettingsScreen::dropAccount(int from, int to)
{
    const int count = int(Accounts::instance().list().size());
    // Out-of-range targets are dropped silently. For example, a release outside every row gives to
    // = -1, Alt+Up on the first row gives -1, and Alt+Down on the last row gives count.
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    (void)Accounts::instance().move(from, to);
}

int SettingsScreen::accountRowAt(const QPoint &globalPos) const
{
    for (qsizetype i = 0; i < m_accountRows.size(); ++i) {
        QPushButton *row = m_accountRows.at(i);
        // Each row maps the global point into its own coordinates; the first row containing it
        // wins, and -1 means none.
        if (row->rect().contains(row->mapFromGlobal(globalPos)))
            return int(i);
    }
    return -1;
}

bool SettingsScreen::eventFilter(QObject *watched, QEvent *event)
{
    auto *handle = qobject_cast<QToolButton *>(watched);
    // Anything that is not a reorder handle passes straight to the base filter.
    if (!handle || !handle->property("accountIndex").isValid())
        return QWidget::eventFilter(watched, event);
    const int index = handle->property("accountIndex").toInt();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // dragFrom is -1 when no drag is running. The press is consumed, so the handle button
            // does not also click.
            m_state.dragFrom = index;
            handle->setCursor(Qt::ClosedHandCursor);
            return true;
        }
        break;
    case QEvent::MouseMove:
        if (m_state.dragFrom >= 0) {
            const int over
                = accountRowAt(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            for (qsizetype i = 0; i < m_accountRows.size(); ++i)
                m_accountRows[i]->setDown(i == over && over != m_state.dragFrom);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_state.dragFrom >= 0) {
            const int from = m_state.dragFrom;
            // The drag is cleared before the drop, so a later mouse move is not treated as part of
            // this drag.
            m_state.dragFrom = -1;
            for (QPushButton *row : std::as_const(m_accountRows))
                row->setDown(false);
            handle->setCursor(Qt::OpenHandCursor);
            const int to
                = accountRowAt(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            dropAccount(from, to);
            return true;
        }
        break;
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() & Qt::AltModifier) {
            if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
                // For example, Alt+Up on the handle at index 2 calls dropAccount(2, 1); the
                // rebuild that follows gives new indexes.
                dropAccount(index, index + (key->key() == Qt::Key_Up ? -1 : 1));
                return true;
            }
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
