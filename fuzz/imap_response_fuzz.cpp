// Feeds arbitrary bytes to the IMAP response reader, in two pieces, and reads whatever comes
// out as body structures, envelopes and folder names: nothing may crash or hang.
#include "net/imap_body.h"
#include "net/imap_response.h"
#include "net/utf7.h"

#include <cstddef>
#include <cstdint>

namespace {

void visit(const Imap::Value &v)
{
    if (!v.isList())
        return;
    try {
        Imap::BodyPart::fromValue(v).flatten();
    } catch (const Imap::ProtocolError &) {}
    try {
        Imap::Envelope::fromValue(v);
    } catch (const Imap::ProtocolError &) {}
    for (const Imap::Value &item : v.items)
        visit(item);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const qsizetype cut = qsizetype(data[0]) % (bytes.size() + 1);
    Imap::ResponseReader reader(1 << 20, 1 << 20);
    try {
        reader.feed(bytes.left(cut));
        for (int round = 0; round < 2; ++round) {
            while (auto r = reader.next()) {
                for (const Imap::Value &v : r->data)
                    visit(v);
                for (const Imap::Value &v : r->codeArgs)
                    visit(v);
                if (r->name == "LIST" && r->data.size() > 2)
                    Imap::Utf7::decode(r->data.at(2).text());
            }
            reader.feed(bytes.mid(cut));
        }
    } catch (const Imap::ProtocolError &) {}
    Imap::Utf7::encode(Imap::Utf7::decode(bytes.left(256)));
    return 0;
}
