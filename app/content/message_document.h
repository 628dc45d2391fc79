#pragma once

#include <QString>

// The whole HTML document that the message screen hands to the mail view: a strict policy that
// lets no script or plug-in run, the theme's colours and the reading styles around the content.
QString messageDocument(const QString &content, bool dark);
