#include "net/imap_response.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace Imap {

namespace {

// The words that make up most of a FETCH response, shared instead of copied: each would
// otherwise cost an allocation per message (a page of 100,000 headers holds millions).
QByteArray shared(const char *p, qsizetype n)
{
    static const QByteArray words[] = {
        QByteArrayLiteral("UID"),           QByteArrayLiteral("FLAGS"),
        QByteArrayLiteral("INTERNALDATE"),  QByteArrayLiteral("RFC822.SIZE"),
        QByteArrayLiteral("BODYSTRUCTURE"), QByteArrayLiteral("ENVELOPE"),
        QByteArrayLiteral("MODSEQ"),        QByteArrayLiteral("\\Seen"),
        QByteArrayLiteral("\\Flagged"),     QByteArrayLiteral("\\Answered"),
        QByteArrayLiteral("\\Deleted"),     QByteArrayLiteral("\\Draft"),
        QByteArrayLiteral("TEXT"),          QByteArrayLiteral("PLAIN"),
        QByteArrayLiteral("HTML"),          QByteArrayLiteral("CHARSET"),
        QByteArrayLiteral("utf-8"),         QByteArrayLiteral("UTF-8"),
        QByteArrayLiteral("us-ascii"),      QByteArrayLiteral("US-ASCII"),
        QByteArrayLiteral("7BIT"),          QByteArrayLiteral("8BIT"),
        QByteArrayLiteral("BASE64"),        QByteArrayLiteral("QUOTED-PRINTABLE"),
        QByteArrayLiteral("ALTERNATIVE"),   QByteArrayLiteral("MIXED"),
        QByteArrayLiteral("RELATED"),       QByteArrayLiteral("BOUNDARY"),
        QByteArrayLiteral("APPLICATION"),   QByteArrayLiteral("IMAGE"),
        QByteArrayLiteral("ATTACHMENT"),    QByteArrayLiteral("INLINE"),
        QByteArrayLiteral("NAME"),          QByteArrayLiteral("FILENAME"),
    };
    if (n >= 3 && n <= 16) {
        for (const QByteArray &w : words)
            if (w.size() == n && std::memcmp(w.constData(), p, size_t(n)) == 0)
                return w;
    }
    return QByteArray(p, n);
}

// Reads values from one response, in the grammar of RFC 3501 section 9 (with RFC 3516
// literal8), leniently where servers are known to stray.
class Cursor
{
public:
    static constexpr int kMaxDepth = 64;

    explicit Cursor(QByteArrayView bytes) : m_s(bytes)
    {
        m_end = m_s.size();
        while (m_end > 0 && (m_s[m_end - 1] == '\n' || m_s[m_end - 1] == '\r'))
            --m_end;
    }

    bool atEnd() const { return m_i >= m_end; }
    char peek() const { return atEnd() ? '\0' : m_s[m_i]; }

    void skipSpaces()
    {
        while (!atEnd() && m_s[m_i] == ' ')
            ++m_i;
    }

    bool accept(char c)
    {
        if (peek() != c)
            return false;
        ++m_i;
        return true;
    }

    [[noreturn]] void fail(const char *what) const
    {
        throw ProtocolError(
            std::string(what) + " at " + std::to_string(m_i) + " in \""
            + m_s.first(std::min<qsizetype>(120, m_s.size())).toByteArray().toStdString() + "\"");
    }

    // The rest of the line as text (for the human-readable part of status responses).
    QString rest()
    {
        skipSpaces();
        const QString text = QString::fromUtf8(m_s.sliced(m_i, m_end - m_i));
        m_i = m_end;
        return text;
    }

    QByteArray atom(bool stopAtBracket = true)
    {
        const qsizetype start = m_i;
        int depth = 0;
        while (!atEnd()) {
            const char c = m_s[m_i];
            if (depth > 0) {
                // Inside a section such as BODY[HEADER.FIELDS (SUBJECT)]: spaces and parentheses
                // belong to the atom.
                if (c == '[')
                    ++depth;
                else if (c == ']')
                    --depth;
                else if (c == '\r' || c == '\n')
                    fail("line break inside a section");
                ++m_i;
                continue;
            }
            if (c == ' ' || c == '(' || c == ')' || c == '{' || c == '"' || c == '\r' || c == '\n'
                || (c == ']' && stopAtBracket) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                break;
            if (c == '[')
                ++depth;
            ++m_i;
        }
        if (depth > 0)
            fail("unclosed section");
        if (m_i == start)
            fail("an atom was expected");
        return bytes(start, m_i - start);
    }

    // A copy of part of the response: the values outlive the buffer they were read from.
    QByteArray bytes(qsizetype from, qsizetype n) const { return shared(m_s.data() + from, n); }

    // Whether the atom at the cursor is NIL, without copying it.
    bool atNil() const
    {
        if (m_i + 3 > m_end || (m_s[m_i] | 0x20) != 'n' || (m_s[m_i + 1] | 0x20) != 'i'
            || (m_s[m_i + 2] | 0x20) != 'l')
            return false;
        if (m_i + 3 == m_end)
            return true;
        const char next = m_s[m_i + 3];
        return next == ' ' || next == ')' || next == ']' || next == '\r' || next == '\n';
    }

    QByteArray quoted()
    {
        ++m_i; // the opening quote
        // Most strings have no escapes: one copy of the whole run.
        const qsizetype start = m_i;
        while (m_i < m_end) {
            const char c = m_s[m_i];
            if (c == '"') {
                ++m_i;
                return bytes(start, m_i - 1 - start);
            }
            if (c == '\\' || c == '\r' || c == '\n')
                break;
            ++m_i;
        }
        QByteArray out = bytes(start, m_i - start);
        while (!atEnd()) {
            const char c = m_s[m_i++];
            if (c == '"')
                return out;
            if (c == '\\') {
                if (atEnd())
                    break;
                out += m_s[m_i++];
                continue;
            }
            if (c == '\r' || c == '\n')
                break;
            out += c;
        }
        fail("unterminated quoted string");
    }

    QByteArray literal()
    {
        accept('~'); // literal8
        ++m_i; // the brace
        const qsizetype start = m_i;
        while (!atEnd() && m_s[m_i] >= '0' && m_s[m_i] <= '9')
            ++m_i;
        const std::optional<quint64> announced = parseNumber(m_s.sliced(start, m_i - start));
        accept('+');
        if (!announced || *announced > quint64(m_s.size()) || !accept('}'))
            fail("bad literal size");
        const qsizetype size = qsizetype(*announced);
        accept('\r');
        // The literal's bytes follow the line break; the cursor's end must not cut them.
        if (m_i >= m_s.size() || m_s[m_i] != '\n')
            fail("a line break was expected after a literal size");
        ++m_i;
        if (m_i + size > m_s.size())
            fail("literal longer than the response");
        const QByteArray out = bytes(m_i, size);
        m_i += size;
        m_end = m_s.size();
        while (m_end > m_i && (m_s[m_end - 1] == '\n' || m_s[m_end - 1] == '\r'))
            --m_end;
        return out;
    }

    // Steps over a whole list, its strings and literals included, without reading it.
    void skipList()
    {
        int open = 0;
        while (!atEnd()) {
            const char c = peek();
            if (c == '"') {
                quoted();
            } else if (c == '{' || (c == '~' && m_i + 1 < m_end && m_s[m_i + 1] == '{')) {
                literal();
            } else if (c == '[') {
                atom(false); // a section, whose parentheses are its own
            } else {
                ++m_i;
                if (c == '(')
                    ++open;
                else if (c == ')' && --open == 0)
                    return;
            }
        }
        fail("unclosed list");
    }

    Value value(int depth = 0)
    {
        skipSpaces();
        // Nothing we read nests this deep; a server may (a message of many nested parts), and
        // that must cost this one value, not the whole response.
        if (depth > kMaxDepth && peek() == '(') {
            skipList();
            return Value::tooDeep();
        }
        const char c = peek();
        if (atEnd())
            fail("a value was expected");
        if (c == '(') {
            ++m_i;
            QList<Value> items;
            items.reserve(8);
            for (;;) {
                skipSpaces();
                if (accept(')'))
                    return Value::list(std::move(items));
                if (atEnd())
                    fail("unclosed list");
                items << value(depth + 1);
            }
        }
        if (c == '"')
            return Value::string(quoted());
        if (c == '{' || (c == '~' && m_i + 1 < m_end && m_s[m_i + 1] == '{'))
            return Value::string(literal());
        if (atNil()) {
            m_i += 3;
            return Value::nil();
        }
        return Value::atom(atom());
    }

    QList<Value> values()
    {
        QList<Value> out;
        for (;;) {
            skipSpaces();
            if (atEnd())
                return out;
            out << value();
        }
    }

private:
    QByteArrayView m_s;
    qsizetype m_i = 0;
    qsizetype m_end = 0;
};

bool isStatusWord(const QByteArray &word)
{
    for (const char *status : {"OK", "NO", "BAD", "PREAUTH", "BYE"})
        if (word.compare(status, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void readStatus(Cursor &c, Response &r)
{
    c.skipSpaces();
    if (c.accept('[')) {
        r.code = c.atom().toUpper();
        for (;;) {
            c.skipSpaces();
            if (c.accept(']'))
                break;
            if (c.atEnd())
                c.fail("unclosed response code");
            if (c.peek() == '(' || c.peek() == '"' || c.peek() == '{')
                r.codeArgs << c.value();
            else
                r.codeArgs << Value::atom(c.atom());
        }
    }
    r.text = c.rest();
}

} // namespace

const Value *Response::fetchItem(const char *itemName) const
{
    if (data.isEmpty())
        return nullptr;
    const Value &items = data.first();
    for (qsizetype i = 0; i + 1 < items.items.size(); i += 2)
        if (items.items.at(i).is(itemName))
            return &items.items.at(i + 1);
    return nullptr;
}

Response parseResponse(QByteArrayView bytes)
{
    Cursor c(bytes);
    Response r;
    if (c.accept('+')) {
        r.kind = Response::Kind::Continuation;
        r.text = c.rest();
        return r;
    }
    if (c.accept('*')) {
        r.kind = Response::Kind::Untagged;
        if (!c.accept(' '))
            c.fail("a space was expected after \"*\"");
    } else {
        r.kind = Response::Kind::Tagged;
        r.tag = c.atom();
        if (!c.accept(' '))
            c.fail("a space was expected after the tag");
    }
    c.skipSpaces();
    QByteArray first = c.atom();
    const bool isNumber
        = std::all_of(first.cbegin(), first.cend(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (isNumber) {
        // "* n EXISTS", "* n FETCH": counts and sequence numbers are 32-bit in the grammar; a
        // server that claims more is not believed.
        const std::optional<quint64> number = parseNumber(first);
        if (!number || *number > kMaxNumber)
            c.fail("a message count or number beyond 32 bits");
        r.number = number;
        c.skipSpaces();
        first = c.atom();
    }
    if (!isNumber && isStatusWord(first)) {
        r.status = first.toUpper();
        readStatus(c, r);
        return r;
    }
    if (r.kind == Response::Kind::Tagged)
        c.fail("a tagged response must be a status");
    r.name = first.toUpper();
    r.data = c.values();
    return r;
}

ResponseReader::ResponseReader(qsizetype maxResponse, qsizetype maxLine)
    : m_maxResponse(maxResponse), m_maxLine(maxLine)
{}

void ResponseReader::feed(const QByteArray &bytes)
{
    if (m_start > 0 && (m_start == m_buffer.size() || m_start >= (qsizetype(1) << 16))) {
        // What was read goes; the rest moves down once per read, not once per response.
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    m_buffer += bytes;
}

void ResponseReader::clear()
{
    m_buffer.clear();
    m_start = 0;
    m_scanned = 0;
}

std::optional<qsizetype> ResponseReader::completeLength()
{
    const auto tooLarge = [this] {
        return ProtocolError("response larger than the limit of " + std::to_string(m_maxResponse)
                             + " bytes");
    };
    // Lines and literals already seen whole are not scanned again. Lengths count from the
    // first unread byte.
    const qsizetype base = m_start;
    qsizetype pos = base + m_scanned;
    for (;;) {
        const qsizetype lf = m_buffer.indexOf('\n', pos);
        if (lf < 0) {
            if (m_buffer.size() - pos > m_maxLine)
                throw ProtocolError("response line longer than the limit of "
                                    + std::to_string(m_maxLine) + " bytes");
            if (m_buffer.size() - base > m_maxResponse)
                throw tooLarge();
            m_scanned = pos - base;
            return std::nullopt;
        }
        if (lf - pos > m_maxLine)
            throw ProtocolError("response line longer than the limit of "
                                + std::to_string(m_maxLine) + " bytes");
        if (lf + 1 - base > m_maxResponse)
            throw tooLarge();
        // A line that ends in {n} (or {n+}, ~{n}) announces n bytes of literal after it.
        qsizetype end = lf;
        if (end > pos && m_buffer[end - 1] == '\r')
            --end;
        if (end > pos && m_buffer[end - 1] == '}') {
            const qsizetype open = m_buffer.lastIndexOf('{', end - 1);
            if (open >= pos) {
                QByteArrayView digits(m_buffer.constData() + open + 1, end - 1 - open - 1);
                if (digits.endsWith('+'))
                    digits.chop(1);
                if (const std::optional<quint64> size = parseNumber(digits)) {
                    // The whole response must stay within the limit: refused before its bytes
                    // are read.
                    if (*size > quint64(m_maxResponse - (lf + 1 - base)))
                        throw tooLarge();
                    if (m_buffer.size() < lf + 1 + qsizetype(*size)) {
                        m_scanned = pos - base;
                        return std::nullopt;
                    }
                    pos = lf + 1 + qsizetype(*size);
                    continue;
                }
            }
        }
        return lf + 1 - base;
    }
}

std::optional<Response> ResponseReader::next()
{
    const auto length = completeLength();
    if (!length)
        return std::nullopt;
    const QByteArrayView whole(m_buffer.constData() + m_start, *length);
    m_start += *length;
    m_scanned = 0;
    m_lastLength = *length;
    Response r = parseResponse(whole);
    if (m_start == m_buffer.size()) {
        m_buffer.resize(0); // keeps its capacity for the next read
        m_start = 0;
    }
    return r;
}

} // namespace Imap
