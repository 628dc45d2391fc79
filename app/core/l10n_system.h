#pragma once

#include <QString>

// The texts of the direct mailbox engine (errors, action results, notifications), and the few
// others fixed the same way, do not follow the application's language: they are Russian when the
// system's locale name starts with "ru", and English otherwise. Every other text a person sees
// comes from L by key.
bool systemIsRussian();
QString ruEn(const char *ru, const char *en);
