#pragma once

#include <QString>

// Loads the toolkit's own translations (its dialogs' buttons, context menus of text fields,
// date pickers) for `language`, replacing any loaded before. Returns whether a catalogue was
// found: Hindi and Kazakh have none, and the toolkit then speaks English.
bool installToolkitTranslations(const QString &language);
