/*
 * Shows the synced privacy settings as three toggles, a choice for unknown senders' images and a
 * list of senders whose images always load. read() copies ServerPrefs and the account list into
 * m_state, and refresh() pushes m_state into the widgets. The widgets write straight to
 * ServerPrefs and never to m_state, so they change on screen only when ServerPrefs::changed or the
 * accounts' change signal triggers read() and refresh().
 */
#include "screens/privacy_settings_screen.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/server_prefs.h"
#include "screens/settings_rows.h"
#include "screens/theme.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kMaxWidth = 720;

// Copies the list without every entry equal to gone, so duplicates of it go too and the order is
// kept.
QJsonArray without(const QStringList &list, const QString &gone)
{
    QJsonArray rest;
    for (const QString &s : list)
        if (s != gone)
            rest.append(s);
    return rest;
}

} // namespace

// Uses the given prefs when not null, else ServerPrefs::instance().
PrivacySettingsScreen::PrivacySettingsScreen(QWidget *parent, ServerPrefs *prefs)
    : QWidget(parent), m_prefs(prefs ? *prefs : ServerPrefs::instance()), m_l(L::system())
{
    setObjectName(QStringLiteral("PrivacySettings"));
    // Runs before the widgets are built because the image choice takes m_state.unknown as its
    // initial value.
    read();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(SettingsRows::appBar(this, m_l.t(QStringLiteral("privacy_title")),
                                          m_l.t(QStringLiteral("close"))));
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll, 1);
    auto *page = new QWidget(scroll);
    auto *centre = new QHBoxLayout(page);
    auto *content = new QWidget(page);
    content->setMaximumWidth(kMaxWidth);
    centre->addStretch(1);
    centre->addWidget(content, 100);
    centre->addStretch(1);
    scroll->setWidget(page);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(2);

    // Each entry pairs a text key and its hint with the member that receives the toggle, so one
    // loop builds all three.
    const std::tuple<const char *, const char *, SettingsToggle **> toggles[] = {
        {"pv_proxy", "pv_proxy_hint", &m_proxy},
        {"pv_pixels", "pv_pixels_hint", &m_pixels},
        {"pv_links", "pv_links_hint", &m_links},
    };
    for (const auto &[key, hint, slot] : toggles) {
        auto *toggle = new SettingsToggle(m_l.t(QLatin1String(key)), m_l.t(QLatin1String(hint)),
                                          true, content);
        toggle->box()->setObjectName(QLatin1String(key));
        // "pv_proxy" → "proxy": the entry of the synced "privacy" object.
        const QString entry = QString::fromLatin1(key).mid(3);
        connect(toggle, &SettingsToggle::toggled, this,
                [this, entry](bool on) { (void)m_prefs.setPrivacy(entry, on); });
        column->addWidget(toggle);
        *slot = toggle;
    }
    const QList<std::pair<QString, QVariant>> unknown
        = {{m_l.t(QStringLiteral("pv_unknown_ask")), QStringLiteral("ask")},
           {m_l.t(QStringLiteral("pv_unknown_show")), QStringLiteral("show")}};
    m_unknown = new SettingsChoice(m_l.t(QStringLiteral("pv_unknown")), unknown, m_state.unknown,
                                   content);
    connect(m_unknown, &SettingsChoice::chosen, this, [this](const QVariant &v) {
        (void)m_prefs.setPrivacy(QStringLiteral("unknown"), v.toString());
    });
    column->addWidget(m_unknown);

    column->addSpacing(8);
    m_allowedHeading = SettingsRows::heading(m_l.t(QStringLiteral("images_always")), content);
    m_allowedHeading->setContentsMargins(10, 0, 10, 0);
    column->addWidget(m_allowedHeading);
    m_allowed = new QWidget(content);
    auto *allowed = new QVBoxLayout(m_allowed);
    allowed->setContentsMargins(0, 0, 0, 0);
    allowed->setSpacing(0);
    column->addWidget(m_allowed);
    column->addSpacing(8);
    auto *serverNote = SettingsRows::note(m_l.t(QStringLiteral("pv_server_note")), content);
    serverNote->setContentsMargins(10, 0, 10, 0);
    column->addWidget(serverNote);
    // Mailboxes this device serves load images straight from the sender and keep their links:
    // the note says so instead of letting the service's protection seem to cover them.
    m_directNote = SettingsRows::note(m_l.t(QStringLiteral("pv_direct_note")), content);
    m_directNote->setObjectName(QStringLiteral("pv_direct_note"));
    m_directNote->setContentsMargins(10, 4, 10, 0);
    column->addWidget(m_directNote);
    column->addStretch(1);

    connect(&m_prefs, &ServerPrefs::changed, this, [this] {
        read();
        refresh();
    });
    connect(&Accounts::instance(), &AccountState::changed, this, [this] {
        read();
        refresh();
    });
    connect(&Theme::instance(), &Theme::changed, this, &PrivacySettingsScreen::refresh);
    refresh();
    // Settings changed on another device show when they arrive.
    (void)m_prefs.load();
}

void PrivacySettingsScreen::read()
{
    m_state.proxy = m_prefs.privacy(QStringLiteral("proxy"));
    m_state.pixels = m_prefs.privacy(QStringLiteral("pixels"));
    m_state.links = m_prefs.privacy(QStringLiteral("links"));
    m_state.unknown = m_prefs.unknownImages();
    m_state.allowed = m_prefs.list(QStringLiteral("images_allow"));
    // True when any registered account is local.
    m_state.direct = false;
    for (const std::shared_ptr<Api> &api : Accounts::instance().list())
        m_state.direct = m_state.direct || api->isLocal();
}

void PrivacySettingsScreen::refresh()
{
    setStyleSheet(SettingsRows::styleSheet());
    m_proxy->box()->setChecked(m_state.proxy);
    m_pixels->box()->setChecked(m_state.pixels);
    m_links->box()->setChecked(m_state.links);
    // The buttons are matched by their translated text. Any value other than "show" checks the
    // "ask" button.
    for (QPushButton *b : m_unknown->buttons())
        b->setChecked(b->text()
                      == m_l.t(m_state.unknown == QLatin1String("show")
                                   ? QStringLiteral("pv_unknown_show")
                                   : QStringLiteral("pv_unknown_ask")));
    m_allowedHeading->setVisible(!m_state.allowed.isEmpty());
    m_directNote->setVisible(m_state.direct);
    // Rows are rebuilt only when the list differs from what is shown, so an unrelated change
    // leaves the rows, and the focus, alone.
    if (m_state.allowed == m_shownAllowed)
        return;
    // The list changed: its rows again (the old ones go once their own click has ended).
    const bool hadFocus = m_allowed->isAncestorOf(focusWidget());
    // Old rows are hidden at once but deleted later, because the click that removed a sender may
    // still be running inside one of them.
    for (QWidget *old : m_allowed->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    m_shownAllowed = m_state.allowed;
    const ColorScheme &scheme = Theme::instance().scheme();
    QToolButton *firstRemove = nullptr;
    for (const QString &sender : std::as_const(m_state.allowed)) {
        auto *row = new QWidget(m_allowed);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(10, 2, 4, 2);
        auto *address = new QLabel(sender, row);
        address->setTextFormat(Qt::PlainText);
        line->addWidget(address);
        line->addStretch(1);
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("remove:") + sender);
        remove->setProperty("rowTool", true);
        remove->setText(QStringLiteral("✕"));
        remove->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.error.name()));
        remove->setAccessibleName(m_l.t(QStringLiteral("remove")));
        remove->setAccessibleDescription(sender);
        remove->setToolTip(m_l.t(QStringLiteral("remove")));
        remove->setFocusPolicy(Qt::StrongFocus);
        // The sender is captured by value. The lambda removes it from m_state.allowed as it stands
        // at click time.
        connect(remove, &QToolButton::clicked, this, [this, sender] {
            (void)m_prefs.set(QStringLiteral("images_allow"), without(m_state.allowed, sender));
        });
        line->addWidget(remove);
        m_allowed->layout()->addWidget(row);
        if (!firstRemove)
            firstRemove = remove;
    }
    // A removed row had the focus: it goes to the next one, else to the image choice.
    if (hadFocus) {
        if (firstRemove)
            firstRemove->setFocus();
        else if (!m_unknown->buttons().isEmpty())
            m_unknown->buttons().first()->setFocus();
    }
}
