#pragma once

#include <QObject>

// Whether the desktop asks applications for a dark look. Read from the desktop portal's
// appearance setting ("org.freedesktop.appearance" "color-scheme": 1 dark, 2 light), which
// GNOME, KDE and others publish; where no portal answers, the platform palette that the
// application started with decides.
class SystemColorScheme : public QObject
{
    Q_OBJECT
public:
    static SystemColorScheme &instance();

    bool prefersDark() const { return m_dark; }

    // Asks the portal and follows its changes; until it answers, the start palette decides.
    void start();

Q_SIGNALS:
    void changed();

private:
    explicit SystemColorScheme(QObject *parent = nullptr);
    void set(bool dark);

public:
    // The portal's color-scheme value: 1 dark, 2 light, 0 no preference.
    void setFromPortal(uint value);

private:
    bool m_dark = false;
    bool m_started = false;
    bool m_fromPortal = false;
    friend class PortalListener;
};
