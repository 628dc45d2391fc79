#pragma once

#include <QObject>
#include <QSet>

// Whatever must appear above the mail view inside the main window (the app lock gate, a full
// window overlay) holds a cover while it shows; every mail view stays hidden while any cover is
// held. A cover ends with uncover() or when its owner is destroyed.
class MailViewCover : public QObject
{
    Q_OBJECT
public:
    static MailViewCover &instance();

    void cover(QObject *owner);
    void uncover(QObject *owner);
    bool covered() const { return !m_owners.isEmpty(); }

Q_SIGNALS:
    void changed(bool covered);

private:
    void _set(QObject *owner, bool on);
    QSet<QObject *> m_owners;
};
