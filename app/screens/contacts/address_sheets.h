#pragma once

#include "core/models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class Api;
class QWidget;

// Writes a new message to an address (the compose window, wired in by whoever opens the sheet).
using WriteTo = std::function<void(const QString &address)>;

// The sheet of one address: name and address, selectable, and the actions "write_to",
// "copy_address", and "book_add" or, for an address already in the book, "book_remove". Loads
// the book first when it is not cached. Nothing for an empty address.
QCoro::Task<> showAddressSheet(QWidget *context, std::shared_ptr<Api> api, Addr addr,
                               WriteTo writeTo = {});

// The participants of a message in groups "from", "to" and "cc" (empty lists left out), each
// row opening the address sheet and with a copy button; "copy_all" when there are at least two
// distinct addresses in all.
QCoro::Task<> showParticipants(QWidget *context, std::shared_ptr<Api> api, QList<Addr> from,
                               QList<Addr> to, QList<Addr> cc, WriteTo writeTo = {});

// Puts the text on the clipboard and says `address_copied` for 2 seconds.
void copyAddress(QWidget *context, const QString &text);
