/*
 * Wraps one QSettings store behind a process-wide Prefs object. Reads return the given default
 * when no store is open or the key is absent. Every write is synced to disk at once, and the named
 * setters go through put(), which also emits changed(). Swipe lists fall back from the list key to
 * an older single-action key and then to built-in defaults.
 */
#include "core/prefs.h"

#include "core/log.h"
#include "core/private_files.h"

#include <QFileInfo>
#include <QSettings>

namespace {

// The accent used when none is stored or the stored one is not a number.
constexpr quint32 kDefaultAccent = 0xFF5A1A2E;

} // namespace

Prefs &Prefs::instance()
{
    // Created on the first call and never deleted, so the reference stays valid for the whole run.
    static Prefs *prefs = new Prefs;
    return *prefs;
}

Prefs::Prefs() = default;
Prefs::~Prefs() = default;

void Prefs::load(const QString &iniFile)
{
    // With no file given, the store is the user-scope INI for organisation "Tervan", application
    // "tervan".
    if (iniFile.isEmpty())
        m_store = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                              QStringLiteral("Tervan"), QStringLiteral("tervan"));
    else
        m_store = std::make_unique<QSettings>(iniFile, QSettings::IniFormat);
    // Private before the first write: the store keeps the mode of an existing file when it
    // saves, and would otherwise create it as the umask says.
    const QString file = m_store->fileName();
    // A failure here is only logged; the store stays open and is used with whatever mode the file
    // ends up with.
    if (!PrivateFiles::makeFolder(QFileInfo(file).path()) || !PrivateFiles::makeFile(file))
        qCDebug(lcPrefs) << "the preferences file cannot be made private";
}

void Prefs::close()
{
    // After this, getters return their defaults and writes are dropped until load() runs again.
    m_store.reset();
}

QVariant Prefs::value(const QString &key, const QVariant &fallback) const
{
    return m_store ? m_store->value(key, fallback) : fallback;
}

bool Prefs::contains(const QString &key) const
{
    return m_store && m_store->contains(key);
}

// Each change goes to disk at once: queued actions and the account hint must survive a crash
// or a quick exit.
void Prefs::setValue(const QString &key, const QVariant &value)
{
    // With no store the value is silently dropped.
    if (!m_store)
        return;
    m_store->setValue(key, value);
    m_store->sync();
}

void Prefs::remove(const QString &key)
{
    if (!m_store)
        return;
    m_store->remove(key);
    m_store->sync();
}

QStringList Prefs::keys() const
{
    return m_store ? m_store->allKeys() : QStringList();
}

void Prefs::reload()
{
    // QSettings::sync writes pending changes and rereads the file; only the reread has work to do
    // here, since every write already synced.
    if (m_store)
        m_store->sync();
}

QString Prefs::fileName() const
{
    return m_store ? m_store->fileName() : QString();
}

void Prefs::put(const char *key, const QVariant &value)
{
    setValue(QLatin1String(key), value);
    // changed() is emitted even when no store is open and nothing was written.
    Q_EMIT changed();
}

QString Prefs::theme() const
{
    return value(QStringLiteral("theme"), QStringLiteral("system")).toString();
}

Prefs::ThemeMode Prefs::themeMode() const
{
    const QString t = theme();
    if (t == QLatin1String("light"))
        return ThemeMode::Light;
    if (t == QLatin1String("dark"))
        return ThemeMode::Dark;
    // Any other stored text, including an unknown one, is treated as following the system.
    return ThemeMode::System;
}

quint32 Prefs::accent() const
{
    bool ok = false;
    const quint32 v = value(QStringLiteral("accent")).toUInt(&ok);
    // An absent key gives an invalid QVariant, whose conversion fails, and non-numeric text fails
    // the same way.
    return ok ? v : kDefaultAccent;
}

bool Prefs::pureBlack() const
{
    return value(QStringLiteral("pure_black"), false).toBool();
}
bool Prefs::showAvatars() const
{
    return value(QStringLiteral("show_avatars"), true).toBool();
}
int Prefs::previewLines() const
{
    return value(QStringLiteral("preview_lines"), 2).toInt();
}
bool Prefs::inboxTabs() const
{
    return value(QStringLiteral("inbox_tabs"), true).toBool();
}
QString Prefs::inboxCat() const
{
    return value(QStringLiteral("inbox_cat"), QStringLiteral("people")).toString();
}
bool Prefs::lock() const
{
    return value(QStringLiteral("lock"), false).toBool();
}
int Prefs::lockDelay() const
{
    return value(QStringLiteral("lock_delay"), 60).toInt();
}
bool Prefs::composeHtml() const
{
    return value(QStringLiteral("compose_html"), true).toBool();
}
bool Prefs::composeFormatBar() const
{
    return value(QStringLiteral("compose_format_bar"), true).toBool();
}
QString Prefs::translateTo() const
{
    return value(QStringLiteral("translate_to"), QString()).toString();
}
QString Prefs::translateEngine() const
{
    return value(QStringLiteral("translate_engine"), QStringLiteral("device")).toString();
}

QStringList Prefs::swipeList(bool right) const
{
    const QString list
        = right ? QStringLiteral("swipe_right_list") : QStringLiteral("swipe_left_list");
    // The list key wins whenever it is present, even when it holds an empty list, so a cleared
    // list stays empty.
    if (contains(list))
        return value(list).toStringList();
    const QString single = right ? QStringLiteral("swipe_right") : QStringLiteral("swipe_left");
    if (contains(single)) {
        const QString action = value(single).toString();
        // Older single-action key: "none" means no action, so swipe_left "none" gives an empty
        // list and "archive" gives {"archive"}.
        return action == QLatin1String("none") ? QStringList() : QStringList{action};
    }
    // With neither key stored, a right swipe marks as read and a left swipe offers delete, flag
    // and snooze.
    return right
        ? QStringList{QStringLiteral("read")}
        : QStringList{QStringLiteral("delete"), QStringLiteral("flag"), QStringLiteral("snooze")};
}

QStringList Prefs::swipeRightList() const
{
    return swipeList(true);
}
QStringList Prefs::swipeLeftList() const
{
    return swipeList(false);
}

void Prefs::setTheme(const QString &v)
{
    put("theme", v);
}
void Prefs::setAccent(quint32 v)
{
    put("accent", v);
}
void Prefs::setPureBlack(bool v)
{
    put("pure_black", v);
}
void Prefs::setShowAvatars(bool v)
{
    put("show_avatars", v);
}
void Prefs::setPreviewLines(int v)
{
    put("preview_lines", v);
}
void Prefs::setInboxTabs(bool v)
{
    put("inbox_tabs", v);
}
void Prefs::setInboxCat(const QString &v)
{
    put("inbox_cat", v);
}
void Prefs::setLock(bool v)
{
    put("lock", v);
}
void Prefs::setLockDelay(int v)
{
    put("lock_delay", v);
}
void Prefs::setComposeHtml(bool v)
{
    put("compose_html", v);
}
void Prefs::setComposeFormatBar(bool v)
{
    put("compose_format_bar", v);
}
void Prefs::setTranslateTo(const QString &v)
{
    put("translate_to", v);
}
void Prefs::setTranslateEngine(const QString &v)
{
    put("translate_engine", v);
}

void Prefs::setSwipe(bool right, const QStringList &list, bool sync)
{
    // An empty list is stored as such: it must not fall back to the defaults.
    setValue(right ? QStringLiteral("swipe_right_list") : QStringLiteral("swipe_left_list"),
             list.isEmpty() ? QVariant(QStringList()) : QVariant(list));
    Q_EMIT changed();
    // With sync false, or with no hook installed, the list is stored and changed() emitted without
    // the hook.
    if (sync && swipeChanged)
        swipeChanged();
}
