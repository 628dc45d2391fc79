#pragma once

#include "core/models.h"

#include <QtGlobal>

#include <optional>

// A row's date as milliseconds since the epoch, the same instant `MailItem::date` gives, without
// building a QDateTime for the usual "yyyy-MM-ddTHH:mm:ss[.zzz](Z|±HH:mm)" form: merging pages
// into a list of 100,000 rows compares every row's date.
std::optional<qint64> rowTime(const MailItem &item);

// For sorting: a row without a usable date counts as the epoch.
inline qint64 rowSortTime(const MailItem &item)
{
    return rowTime(item).value_or(0);
}
