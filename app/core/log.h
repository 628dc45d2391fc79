#pragma once

#include <QLoggingCategory>

// Logging categories; debug output is off unless QT_LOGGING_RULES turns it on
// (for example "tervan.*.debug=true"). Nothing logged here holds a secret or a message body.
Q_DECLARE_LOGGING_CATEGORY(lcAccounts)
Q_DECLARE_LOGGING_CATEGORY(lcPrefs)
Q_DECLARE_LOGGING_CATEGORY(lcStartup)
Q_DECLARE_LOGGING_CATEGORY(lcStore)
