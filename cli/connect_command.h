#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>

class Api;

namespace Cli {

// "connect EMAIL [--imap HOST:PORT:ssl|starttls] [--smtp HOST:PORT:ssl|starttls] [--user NAME]":
// proves the mailbox with the password and saves its settings (Api::connectExternal): the
// servers named are tried exactly as given, the others are found by discovery. Gives the
// mailbox's client, ready to be registered. Throws ApiError ("usage" for bad arguments).
QCoro::Task<std::shared_ptr<Api>> connectMailbox(QStringList args, QString password);

} // namespace Cli
