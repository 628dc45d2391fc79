#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Charset names as mailers write them, and strict decoding for guesses.
namespace Charsets {

// The name iconv (through GMime) opens for a charset label found in mail: case, blanks, quotes
// and "_" for "-" ignored, and the common misspellings and vendor names ("win-1251", "koi8_r",
// "ks_c_5601-1987", "x-mac-cyrillic") mapped to the charset they mean; a label for a charset
// that is a subset of a wider one in real use (EUC-KR, TIS-620, GB2312) names the wider one.
// Empty when the label names no charset that can be decoded ("x-unknown", "unknown-8bit").
QByteArray iconvName(const QByteArray &label);

// True for the Unicode forms whose code units are not ASCII bytes (UTF-16, UTF-32, UCS-2/4):
// 7-bit text labelled with them is read as ASCII rather than turned into other characters.
bool asciiIncompatible(const QByteArray &iconvName);

bool isAscii(const QByteArray &bytes);
bool isUtf8(const QByteArray &bytes);

// The bytes decoded with the charset, or none when the charset is unknown, ASCII-incompatible or
// the bytes hold anything it cannot map (used to try a charset, never to show a result with
// replacements).
std::optional<QString> decodeStrict(const QByteArray &bytes, const QByteArray &label);

} // namespace Charsets
