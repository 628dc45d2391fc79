/*
 * Builds what a message row says: the correspondent, a date relative to a given now, and a
 * comma-joined line for assistive technology. Dates are compared as local calendar days, so
 * results depend on the machine's time zone.
 */
#include "mailbox/row_text.h"

namespace {

bool sentLike(const QString &folder)
{
    // These folders hold mail the user wrote, so the row names the recipient instead of the
    // sender.
    return folder == QLatin1String("sent") || folder == QLatin1String("drafts")
        || folder == QLatin1String("outgoing");
}

// The locale's order of day and month, with the month abbreviated and no year.
QString dayMonthFormat(const QLocale &locale)
{
    const QString numeric = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype day = numeric.indexOf(QLatin1Char('d'));
    const qsizetype month = numeric.indexOf(QLatin1Char('M'));
    // Example: a short format of "dd/MM/yyyy" has d before M and gives "d MMM"; "M/d/yy" gives
    // "MMM d", as does a format lacking either letter.
    return day >= 0 && month >= 0 && day < month ? QStringLiteral("d MMM")
                                                 : QStringLiteral("MMM d");
}

} // namespace

QString rowCorrespondent(const MailItem &row)
{
    const Addr addr = Addr::parse(sentLike(row.folder()) ? row.to() : row.from());
    const QString shown = addr.display().trimmed();
    return shown.isEmpty() ? QStringLiteral("—") : shown;
}

QString rowDateText(const std::optional<QDateTime> &date, const QDateTime &now,
                    const QLocale &locale)
{
    if (!date)
        return {};
    const QDateTime local = date->toLocalTime();
    const QDate today = now.toLocalTime().date();
    // Dates are compared after both are converted to local time, so a message from late last night
    // is not shown as today.
    if (local.date() == today)
        return locale.toString(local.time(), QStringLiteral("HH:mm"));
    if (local.date().year() == today.year())
        return locale.toString(local.date(), dayMonthFormat(locale));
    return locale.toString(local.date(), QLocale::ShortFormat);
}

QString rowAccessibleText(const MailItem &row, const L &l, const QLocale &locale,
                          const QDateTime &now)
{
    QStringList parts;
    parts << rowCorrespondent(row);
    const QString subject = row.subject().trimmed();
    parts << (subject.isEmpty() ? l.t(QStringLiteral("no_subject")) : subject);
    const QString date = rowDateText(row.date(), now, locale);
    if (!date.isEmpty())
        parts << date;
    if (!row.seen())
        parts << l.t(QStringLiteral("tip_unread"));
    if (row.flagged())
        parts << l.t(QStringLiteral("tip_flagged"));
    if (row.hasAttachment())
        parts << l.t(QStringLiteral("tip_attach"));
    // The date is left out when empty, and the state words follow in a fixed order: unread,
    // flagged, attachment.
    return parts.join(QStringLiteral(", "));
}
