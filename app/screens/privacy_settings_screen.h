#pragma once

#include "core/l10n.h"

#include <QString>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;
class ServerPrefs;
class SettingsChoice;
class SettingsToggle;
class QLabel;

// What the privacy settings screen shows: the synced settings as ServerPrefs holds them.
struct PrivacySettingsState
{
    bool proxy = true;
    bool pixels = true;
    bool links = true;
    QString unknown = QStringLiteral("ask"); // "ask" or "show"
    QStringList allowed; // senders whose images always load
    bool direct = false; // a mailbox this device serves is signed in
};

// Tracking protection: images through the service, tracking pixels, link cleaning, images of
// unknown senders, and the senders whose images always load. The settings follow the user
// across devices: the screen loads them on open, redraws on every change, and each change goes
// through ServerPrefs.
class PrivacySettingsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit PrivacySettingsScreen(QWidget *parent = nullptr, ServerPrefs *prefs = nullptr);

    const PrivacySettingsState &state() const { return m_state; }

private:
    void read();
    void refresh();

    ServerPrefs &m_prefs;
    const L m_l;
    PrivacySettingsState m_state;
    SettingsToggle *m_proxy;
    SettingsToggle *m_pixels;
    SettingsToggle *m_links;
    SettingsChoice *m_unknown;
    QLabel *m_allowedHeading;
    QWidget *m_allowed;
    QStringList m_shownAllowed;
    QLabel *m_directNote;
};
