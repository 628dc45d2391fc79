// Parsing speed of a FETCH response for 100,000 messages (UID FLAGS INTERNALDATE RFC822.SIZE
// BODYSTRUCTURE and header fields), fed to the reader in 64 KiB reads as a socket would.
#include "net/imap_body.h"
#include "net/imap_response.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? std::max(1000, atoi(argv[1])) : 100000;
    QByteArray stream;
    for (int n = 1; n <= total; ++n) {
        const QByteArray headers = "Subject: Quarterly report number " + QByteArray::number(n)
            + "\r\nFrom: Sender " + QByteArray::number(n % 500) + " <s"
            + QByteArray::number(n % 500)
            + "@example.test>\r\nDate: Mon, 1 Jun 2026 10:00:00 +0000\r\nMessage-ID: <"
            + QByteArray::number(n) + "@example.test>\r\n\r\n";
        stream += "* " + QByteArray::number(n) + " FETCH (UID " + QByteArray::number(n)
            + " FLAGS (\\Seen) INTERNALDATE \"01-Jun-2026 10:00:00 +0000\" RFC822.SIZE 48211 "
              "BODYSTRUCTURE "
              "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"QUOTED-PRINTABLE\" 1200 30 "
              "NIL NIL NIL NIL)"
              "(\"TEXT\" \"HTML\" (\"CHARSET\" \"utf-8\") NIL NIL \"BASE64\" 4000 52 NIL NIL NIL "
              "NIL) \"ALTERNATIVE\" "
              "(\"BOUNDARY\" \"b1\") NIL NIL NIL) BODY[HEADER.FIELDS (SUBJECT FROM DATE "
              "MESSAGE-ID)] {"
            + QByteArray::number(headers.size()) + "}\r\n" + headers + ")\r\n";
    }
    stream += "t1 OK Fetch completed\r\n";

    QElapsedTimer timer;
    timer.start();
    Imap::ResponseReader reader;
    qsizetype parts = 0;
    int responses = 0;
    constexpr qsizetype kRead = 64 * 1024;
    for (qsizetype at = 0; at < stream.size(); at += kRead) {
        reader.feed(stream.mid(at, kRead));
        while (auto r = reader.next()) {
            ++responses;
            if (const Imap::Value *structure = r->fetchItem("BODYSTRUCTURE"))
                parts += Imap::BodyPart::fromValue(*structure).flatten().size();
        }
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf(
        "cores: %d\nparsed %d responses (%.1f MB, %lld body parts) in %.2f s: %.0f messages/s\n",
        QThread::idealThreadCount(), responses, double(stream.size()) / 1048576.0,
        static_cast<long long>(parts), seconds, double(total) / seconds);
    return 0;
}
