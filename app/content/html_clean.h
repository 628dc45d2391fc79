#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>

#include <functional>
#include <optional>

// Received HTML made safe for the mail view.
struct CleanedHtml
{
    QString html; // a whole document again
    QJsonArray trackers; // {"host", "kind": "pixel", "what": ""} per removed tracking pixel
    int blockedImages = 0; // remote images and styles held back (only when images are hidden)
    // The document was too large or too tangled to parse within its budget and is shown as its
    // text, escaped, instead.
    bool asText = false;
    qsizetype parsedNodes = 0; // nodes of the tree the parser built; 0 when it never ran
};

// A message part found by its Content-ID: its media type and decoded content.
struct InlinePart
{
    QByteArray mediaType;
    QByteArray bytes;
};

// Looks up the part for a "cid:" address; `contentId` is the text after "cid:" with its
// percent-escapes decoded (no angle brackets). None when there is no such part or it cannot be
// decoded.
using CidLookup = std::function<std::optional<InlinePart>(const QString &contentId)>;

// Parses the HTML and writes it again without anything that runs code, navigates by itself or
// frames other documents; embeds "cid:" images as data: addresses (parts over 3 MiB give an
// empty source); removes tracking pixels; and, unless `showImages`, holds back every remote load
// (images, styles, fonts, media), keeping the address of a blocked image in data-blocked-src.
// A document beyond the parsing budget (see HtmlBudget) comes back as its escaped text.
CleanedHtml cleanMailHtml(const QString &html, bool showImages, const CidLookup &cids);
