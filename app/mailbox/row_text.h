#pragma once

#include "core/l10n.h"
#include "core/models.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

// What a message row says, for painting and for screen readers.

// The correspondent shown: the first "to" address in "sent", "drafts" and "outgoing", else the
// sender; its display name, else its address, else "—".
QString rowCorrespondent(const MailItem &row);

// A row's date: hours and minutes on the same day as `now`, day and short month in the same
// year, else the numeric date; empty without a date.
QString rowDateText(const std::optional<QDateTime> &date, const QDateTime &now,
                    const QLocale &locale);

// One line for assistive technology: correspondent, subject (or "no subject"), date, then the
// unread, flagged and attachment states in words.
QString rowAccessibleText(const MailItem &row, const L &l, const QLocale &locale,
                          const QDateTime &now);
