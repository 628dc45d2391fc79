#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class QSettings;

// The device's own settings, in the preferences store (an INI file in the XDG config folder).
// Getters give the default until the store is open or while a key is absent; setters write
// the key and then notify.
class Prefs : public QObject
{
    Q_OBJECT
public:
    enum class ThemeMode { System, Light, Dark };

    static Prefs &instance();

    // Opens the store: the given INI file, or the user's own when empty.
    void load(const QString &iniFile = {});
    bool isOpen() const { return m_store != nullptr; }
    // Forgets the open store (tests reopen another one).
    void close();

    QString theme() const;
    ThemeMode themeMode() const;
    quint32 accent() const;
    bool pureBlack() const;
    bool showAvatars() const;
    int previewLines() const;
    bool inboxTabs() const;
    QString inboxCat() const;
    bool lock() const;
    int lockDelay() const;
    bool composeHtml() const;
    bool composeFormatBar() const;
    QString translateTo() const;
    QString translateEngine() const;
    QStringList swipeRightList() const;
    QStringList swipeLeftList() const;

    void setTheme(const QString &value);
    void setAccent(quint32 value);
    void setPureBlack(bool value);
    void setShowAvatars(bool value);
    void setPreviewLines(int value);
    void setInboxTabs(bool value);
    void setInboxCat(const QString &value);
    void setLock(bool value);
    void setLockDelay(int value);
    void setComposeHtml(bool value);
    void setComposeFormatBar(bool value);
    void setTranslateTo(const QString &value);
    void setTranslateEngine(const QString &value);
    // Stores one side's list and notifies; with `sync`, the swipe-change hook runs too.
    void setSwipe(bool right, const QStringList &list, bool sync = true);

    // Called after a swipe list changed with `sync`: sends both lists to the service.
    std::function<void()> swipeChanged;

    // The keys other parts of the program keep in the same store.
    QVariant value(const QString &key, const QVariant &fallback = {}) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    QStringList keys() const;
    // Reads again what other processes of the same profile wrote since the last read.
    void reload();
    // The store's file; empty while it is not open.
    QString fileName() const;

Q_SIGNALS:
    void changed();

private:
    Prefs();
    ~Prefs() override;
    void put(const char *key, const QVariant &value);
    QStringList swipeList(bool right) const;

    std::unique_ptr<QSettings> m_store;
};
