#pragma once

#include <QString>

// How a URL found in received mail would be treated by the mail view.
namespace UrlKind {

// The URL as a browser reads it: tabs and line breaks removed anywhere, leading and trailing
// blanks and control characters trimmed.
QString normalized(const QString &url);

// The lower-cased scheme of a normalized URL, or "" when it has none.
QString scheme(const QString &url);

// Whether loading the URL would reach the network: an http, https, ftp or web-socket scheme, or
// a protocol-relative address ("//host", also spelt with backslashes).
bool isRemote(const QString &url);

// Whether following the URL would run code or open a document made by the sender:
// javascript:, vbscript:, livescript:, and data: URLs (except images, audio, video and fonts
// when `navigates` is false).
bool isScripted(const QString &url, bool navigates);

} // namespace UrlKind
