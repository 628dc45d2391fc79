#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QVector>

#include <QCoroTask>

#include <memory>
#include <optional>

class Api;

// Device pairing through the service: a new device asks for a code and shows it as a QR code,
// a signed-in device approves it, and the new device collects the accounts by polling.
namespace Pairing {

struct Code
{
    QString id;
    QString secret;
    QString url;
    int expiresIn = 600; // seconds
};

// Posts "/pair/start" without a token; `email` (trimmed, lower-cased) only when not blank.
QCoro::Task<Code> start(QString lang, QString email);
// Posts "/pair/poll": one new client per approved account, or none while not approved yet.
QCoro::Task<std::optional<QList<std::shared_ptr<Api>>>> poll(QString id, QString secret);

} // namespace Pairing

// A QR code's modules, row by row.
struct QrMatrix
{
    int width = 0;
    QVector<bool> dark;
    bool at(int x, int y) const { return dark.at(y * width + x); }
};

// The QR code of `text` (error correction M, 8-bit mode, case-sensitive); none when the text
// cannot be encoded.
std::optional<QrMatrix> encodeQr(const QString &text);
// Black modules on white with a 4-module quiet zone, every module a whole number of pixels and
// no smoothing; the image is at most `maxPixels` square (at least one pixel per module).
QImage renderQr(const QrMatrix &matrix, int maxPixels);
inline constexpr int kQrQuietZone = 4;
