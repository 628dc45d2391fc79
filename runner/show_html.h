#pragma once

#include <QString>

// `tervan --show-html FILE [--images] [--dark] [--screenshot PNG]`: one mail view on an HTML
// file, shown as the message screen shows a message (same profile, filter and settings); with
// --screenshot the window's picture is saved once the page has loaded and the program ends.
struct ShowHtmlOptions
{
    QString file;
    bool images = false;
    bool dark = false;
    QString screenshot;
};

// Runs the event loop; returns the exit code.
int runShowHtml(const ShowHtmlOptions &options);
