#pragma once

#include <QStringList>

#include <QCoroTask>

// The commands of tervan-cli. Each prints its result to standard output and returns the
// process's exit code; failures go to standard error as JSON.
namespace Cli {

QCoro::Task<int> run(QStringList args);

} // namespace Cli
