#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>

class Api;

namespace Cli {

// "connect EMAIL --imap HOST:PORT:ssl|starttls --smtp HOST:PORT:ssl|starttls [--user NAME]":
// signs in to the IMAP server, then saves the mailbox's settings and gives its client, ready to
// be registered. Throws ApiError ("usage" for bad arguments).
QCoro::Task<std::shared_ptr<Api>> connectDirect(QStringList args, QString password);

// "connect EMAIL [--imap HOST:PORT:ssl|starttls] [--smtp HOST:PORT:ssl|starttls] [--user NAME]":
// with both servers named, as connectDirect; otherwise the servers not named are found by
// discovery and every server is proved with the password (Api::connectExternal).
QCoro::Task<std::shared_ptr<Api>> connectMailbox(QStringList args, QString password);

} // namespace Cli
