// Feeds arbitrary bytes to the SMTP reply reader: nothing may crash or hang.
#include "net/smtp_reply.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Smtp::ReplyReader reader;
    reader.feed(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    try {
        while (auto reply = reader.next())
            reply->text();
    } catch (const Smtp::Error &) {}
    return 0;
}
