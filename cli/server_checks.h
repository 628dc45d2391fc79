#pragma once

#include <QStringList>

#include <QCoroTask>

// tervan-cli imap-check and smtp-check: sign in to a mail server and show what it offers.
namespace Cli {

// args: HOST:PORT ssl|starttls USER; the password is read from standard input.
QCoro::Task<int> imapCheck(QStringList args, QString password);
QCoro::Task<int> smtpCheck(QStringList args, QString password);

} // namespace Cli
