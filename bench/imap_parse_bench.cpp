// Parsing speed of a FETCH response for 100,000 messages (UID FLAGS INTERNALDATE RFC822.SIZE
// BODYSTRUCTURE and header fields), fed to the reader in 64 KiB reads as a socket would, with
// the body structures built. The reference is a minimal tokenizer over the same stream: it
// finds every atom, string, literal and parenthesis but keeps nothing, the floor of any
// parser. The two take turns; median and p95 of each.
#include "net/imap_body.h"
#include "net/imap_response.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // An argument under 1000, or one atoi cannot read, becomes 1000.
    const int total = argc > 1 ? std::max(1000, atoi(argv[1])) : 100000;
    QByteArray stream;
    for (int n = 1; n <= total; ++n) {
        // Message n's header block; senders repeat every 500 messages.
        const QByteArray headers = "Subject: Quarterly report number " + QByteArray::number(n)
            + "\r\nFrom: Sender " + QByteArray::number(n % 500) + " <s"
            + QByteArray::number(n % 500)
            + "@example.test>\r\nDate: Mon, 1 Jun 2026 10:00:00 +0000\r\nMessage-ID: <"
            + QByteArray::number(n) + "@example.test>\r\n\r\n";
        // The literal's {n} is the header block's byte count, so the reader takes exactly those
        // bytes before the closing parenthesis.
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
    // The tagged completion line closes the stream as a server's would.
    stream += "t1 OK Fetch completed\r\n";

    qsizetype parts = 0;
    int responses = 0;
    // Each run uses a new reader. The stream is cut into 64 KiB pieces whose edges can fall inside
    // responses and literals, so the reader has to hold partial input, and next() yields only
    // complete responses. parts counts the flattened body parts of every BODYSTRUCTURE.
    const auto ours = [&] {
        Imap::ResponseReader reader;
        parts = 0;
        responses = 0;
        constexpr qsizetype kRead = 64 * 1024;
        for (qsizetype at = 0; at < stream.size(); at += kRead) {
            reader.feed(stream.mid(at, kRead));
            while (auto r = reader.next()) {
                ++responses;
                if (const Imap::Value *structure = r->fetchItem("BODYSTRUCTURE"))
                    parts += Imap::BodyPart::fromValue(*structure).flatten().size();
            }
        }
    };
    qsizetype tokens = 0;
    // Counts tokens without keeping any: a quoted string, a literal, each parenthesis and each
    // atom count one, while spaces and line ends count none.
    const auto reference = [&] {
        tokens = 0;
        const char *p = stream.constData();
        const char *end = p + stream.size();
        while (p < end) {
            const char c = *p;
            if (c == '"') {
                ++p;
                // A backslash skips the byte after it, so an escaped quote does not end the
                // string.
                while (p < end && *p != '"')
                    p += *p == '\\' ? 2 : 1;
                ++p;
                ++tokens;
            } else if (c == '{') {
                qsizetype n = 0;
                for (++p; p < end && *p >= '0' && *p <= '9'; ++p)
                    n = n * 10 + (*p - '0');
                // For {120} followed by CRLF, p stands on the closing brace after the digits, and
                // 3 + 120 moves it past the brace, the CRLF and the literal.
                p += 3 + n; // "}\r\n" and the literal
                ++tokens;
            } else if (c == '(' || c == ')') {
                ++p;
                ++tokens;
            } else if (c == ' ' || c == '\r' || c == '\n') {
                ++p;
            } else {
                // An atom, such as UID, NIL or \Seen, runs to the next space, parenthesis or CR.
                while (p < end && *p != ' ' && *p != '(' && *p != ')' && *p != '\r')
                    ++p;
                ++tokens;
            }
        }
    };
    std::vector<double> oursMs, refMs;
    // Seven rounds run ours and then the tokenizer each time, so drift in the machine falls on
    // both.
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer t;
        t.start();
        ours();
        // Times are stored in seconds: nanoseconds divided by 1e9.
        oursMs.push_back(double(t.nsecsElapsed()) / 1e9);
        t.restart();
        reference();
        refMs.push_back(double(t.nsecsElapsed()) / 1e9);
    }
    std::sort(oursMs.begin(), oursMs.end());
    std::sort(refMs.begin(), refMs.end());
    // Of seven sorted times, index 3 is the median, and the largest, back(), is printed as p95.
    const double seconds = oursMs[oursMs.size() / 2];
    const double floor = refMs[refMs.size() / 2];
    std::printf(
        "cores: %d\nparsed %d responses (%.1f MB, %lld body parts): median %.3f s, p95 %.3f "
        "s: %.0f messages/s\n",
        QThread::idealThreadCount(), responses, double(stream.size()) / 1048576.0,
        static_cast<long long>(parts), seconds, oursMs.back(), double(total) / seconds);
    // The ratio is our median over the tokenizer's; 2.0 would mean parsing takes twice the floor's
    // time.
    std::printf("minimal tokenizer (%lld tokens): median %.3f s: %.0f messages/s; ratio %.2f\n",
                static_cast<long long>(tokens), floor, double(total) / floor, seconds / floor);
    return 0;
}
