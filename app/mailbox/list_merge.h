#pragma once

#include "core/models.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <optional>

// Placing fetched rows into the loaded list. With several accounts the pages of each are merged
// by date, and a row is held back while another account may still have unloaded rows newer than
// it, so that nothing shows below a point where a row could still appear.

// The newest of the oldest parsable dates of the accounts that have more pages, over the rows
// given; none when no such account has a dated row.
std::optional<qint64> mergeCutOff(const QList<MailItem> &loaded, const QList<MailItem> &candidates,
                                  const QStringList &accounts, const QHash<QString, bool> &more);

// Merges `rows` into `loaded`: the held-back rows and then `rows` are the candidates. With fewer
// than two accounts they are appended as they are. Otherwise a candidate is placed when its
// date is missing or unparsable, not older than the cut-off, or there is no cut-off; the rest
// go back to `heldBack`; then `loaded` is sorted newest first (no date counts as the epoch;
// equal dates keep their order).
void mergeRows(QList<MailItem> &loaded, QList<MailItem> &heldBack, QList<MailItem> rows,
               const QStringList &accounts, const QHash<QString, bool> &more);

// The rows of a page reply ("items") for one account: "account" set to the account's registered
// e-mail whatever the reply said, rows whose key is hidden left out.
QList<MailItem> pageRows(const QJsonObject &reply, const QString &account,
                         const QSet<QString> &hiddenKeys);

// Whether more pages follow a reply to page `page`: "has_more" when it is a boolean, else
// page × "page_size" (50) < "total" (0).
bool replyHasMore(const QJsonObject &reply, int page);
