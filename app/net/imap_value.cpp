#include "net/imap_value.h"

namespace Imap {

quint64 Value::number() const
{
    bool ok = false;
    const quint64 n = kind == Kind::Atom ? bytes.toULongLong(&ok) : 0;
    if (!ok)
        throw ProtocolError("a number was expected, got \"" + bytes.left(40).toStdString() + "\"");
    return n;
}

bool Value::is(const char *atomText) const
{
    return kind == Kind::Atom && bytes.compare(atomText, Qt::CaseInsensitive) == 0;
}

const Value &Value::at(qsizetype i) const
{
    static const Value none;
    return i >= 0 && i < items.size() ? items.at(i) : none;
}

} // namespace Imap
