/*
 * Tracks which owner objects currently hold a cover, and emits changed only when the set goes from
 * empty to non-empty or back. A second cover() for the same owner is ignored. A destroyed owner is
 * dropped through its destroyed signal, so a forgotten uncover() cannot leave the view hidden.
 */
#include "desktop/mail_view_cover.h"

MailViewCover &MailViewCover::instance()
{
    static MailViewCover cover;
    return cover;
}

void MailViewCover::cover(QObject *owner)
{
    if (!owner || m_owners.contains(owner))
        return;
    connect(owner, &QObject::destroyed, this, [this, owner] { _set(owner, false); });
    _set(owner, true);
}

void MailViewCover::uncover(QObject *owner)
{
    if (!owner || !m_owners.contains(owner))
        return;
    // Drops the destroyed hookup so a later destruction does not run _set again for an owner that
    // no longer holds a cover.
    disconnect(owner, &QObject::destroyed, this, nullptr);
    _set(owner, false);
}

void MailViewCover::_set(QObject *owner, bool on)
{
    // Compares covered() before and after the change, so a second owner joining or one of two
    // leaving emits nothing.
    const bool before = covered();
    if (on)
        m_owners.insert(owner);
    else
        m_owners.remove(owner);
    if (covered() != before)
        Q_EMIT changed(covered());
}
