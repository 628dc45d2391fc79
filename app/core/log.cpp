/*
 * Defines the four logging categories, each showing info and above by default.
 */
#include "core/log.h"

Q_LOGGING_CATEGORY(lcAccounts, "tervan.accounts", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPrefs, "tervan.prefs", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStartup, "tervan.startup", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "tervan.store", QtInfoMsg)
