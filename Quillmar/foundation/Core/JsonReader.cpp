#include "Core/JsonReader.h"

#include <charconv>

namespace {
// As deep as QJsonDocument reads; deeper text is refused rather than walked on the stack.
constexpr qsizetype nestingLimit = 1024;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four hex digits after "\u" at `at`, or -1.
int escapedUnit(QByteArrayView text, qsizetype at)
{
    if (at + 4 > text.size())
        return -1;
    int unit = 0;
    for (qsizetype i = at; i < at + 4; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// The character a one-letter escape stands for, or 0.
char16_t escapedCharacter(char c)
{
    switch (c) {
    case '"':
        return u'"';
    case '\\':
        return u'\\';
    case '/':
        return u'/';
    case 'b':
        return u'\b';
    case 'f':
        return u'\f';
    case 'n':
        return u'\n';
    case 'r':
        return u'\r';
    case 't':
        return u'\t';
    default:
        return 0;
    }
}
} // namespace

JsonReader::JsonReader(QByteArrayView json) : m_text(json)
{
    if (m_text.startsWith("\xEF\xBB\xBF"))
        m_at = 3;
}

void JsonReader::skipSpace()
{
    while (m_at < m_text.size() && isSpace(m_text[m_at]))
        ++m_at;
}

JsonReader::Kind JsonReader::peek()
{
    if (m_failed)
        return Kind::Invalid;
    skipSpace();
    if (m_at >= m_text.size())
        return Kind::Invalid;
    switch (m_text[m_at]) {
    case '{':
        return Kind::Object;
    case '[':
        return Kind::Array;
    case '"':
        return Kind::String;
    case 't':
    case 'f':
        return Kind::Bool;
    case 'n':
        return Kind::Null;
    default:
        return m_text[m_at] == '-' || isDigit(m_text[m_at]) ? Kind::Number : Kind::Invalid;
    }
}

bool JsonReader::enter(char open)
{
    if (m_failed)
        return false;
    skipSpace();
    if (m_at >= m_text.size() || m_text[m_at] != open || m_first.size() >= nestingLimit) {
        fail();
        return false;
    }
    ++m_at;
    m_first.append(true);
    return true;
}

bool JsonReader::enterObject()
{
    return enter('{');
}

bool JsonReader::enterArray()
{
    return enter('[');
}

// Past the separator before the next member or element; false, with the container closed, at its end.
bool JsonReader::next(char close)
{
    if (m_failed || m_first.isEmpty())
        return false;
    skipSpace();
    if (m_at < m_text.size() && m_text[m_at] == close) {
        ++m_at;
        m_first.removeLast();
        return false;
    }
    if (!m_first.last()) {
        if (m_at >= m_text.size() || m_text[m_at] != ',') {
            fail();
            return false;
        }
        ++m_at;
        skipSpace();
    }
    m_first.last() = false;
    return true;
}

bool JsonReader::nextElement()
{
    if (!next(']'))
        return false;
    // "[1,]" has no element after its comma.
    if (peek() == Kind::Invalid) {
        fail();
        return false;
    }
    return true;
}

bool JsonReader::nextMember(QByteArrayView &key)
{
    if (!next('}'))
        return false;
    qsizetype end = 0;
    bool escaped = false;
    if (m_at >= m_text.size() || m_text[m_at] != '"' || !scanString(end, escaped)) {
        fail();
        return false;
    }
    const auto begin = m_at + 1;
    if (escaped) {
        m_key = decodeString(begin, end).toUtf8();
        key = m_key;
    } else {
        key = m_text.sliced(begin, end - begin);
    }
    m_at = end + 1;
    skipSpace();
    if (m_at >= m_text.size() || m_text[m_at] != ':') {
        fail();
        return false;
    }
    ++m_at;
    return true;
}

bool JsonReader::scanUtf8()
{
    const auto *bytes = reinterpret_cast<const uchar *>(m_text.data());
    const uchar lead = bytes[m_at];
    int length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    if (m_at + length > m_text.size())
        return false;
    for (int i = 1; i < length; ++i) {
        const uchar next = bytes[m_at + i];
        if ((next & 0xC0) != 0x80)
            return false;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    m_at += length;
    return true;
}

bool JsonReader::scanString(qsizetype &end, bool &escaped)
{
    const auto start = m_at;
    escaped = false;
    ++m_at;
    while (m_at < m_text.size()) {
        const auto c = uchar(m_text[m_at]);
        if (c == '"') {
            end = m_at;
            m_at = start;
            return true;
        }
        if (c < 0x20)
            return false;
        if (c == '\\') {
            escaped = true;
            if (m_at + 1 >= m_text.size())
                return false;
            const char kind = m_text[m_at + 1];
            if (kind == 'u') {
                if (escapedUnit(m_text, m_at + 2) < 0)
                    return false;
                m_at += 6;
            } else if (escapedCharacter(kind)) {
                m_at += 2;
            } else {
                return false;
            }
        } else if (c >= 0x80) {
            if (!scanUtf8())
                return false;
        } else {
            ++m_at;
        }
    }
    return false;
}

QString JsonReader::decodeString(qsizetype begin, qsizetype end) const
{
    QString text;
    text.reserve(end - begin);
    qsizetype run = begin;
    for (qsizetype at = begin; at < end;) {
        if (m_text[at] != '\\') {
            ++at;
            continue;
        }
        text += QString::fromUtf8(m_text.sliced(run, at - run));
        if (m_text[at + 1] == 'u') {
            text += QChar(char16_t(escapedUnit(m_text, at + 2)));
            at += 6;
        } else {
            text += QChar(escapedCharacter(m_text[at + 1]));
            at += 2;
        }
        run = at;
    }
    text += QString::fromUtf8(m_text.sliced(run, end - run));
    return text;
}

std::optional<QString> JsonReader::readString()
{
    if (peek() != Kind::String) {
        skip();
        return std::nullopt;
    }
    qsizetype end = 0;
    bool escaped = false;
    if (!scanString(end, escaped)) {
        fail();
        return std::nullopt;
    }
    const auto begin = m_at + 1;
    m_at = end + 1;
    if (escaped)
        return decodeString(begin, end);
    return QString::fromUtf8(m_text.sliced(begin, end - begin));
}

bool JsonReader::scanNumber()
{
    const auto digits = [this] {
        const auto start = m_at;
        while (m_at < m_text.size() && isDigit(m_text[m_at]))
            ++m_at;
        return m_at > start;
    };
    const auto start = m_at;
    if (m_text[m_at] == '-')
        ++m_at;
    if (m_at < m_text.size() && m_text[m_at] == '0')
        ++m_at;
    else if (!digits())
        return false;
    if (m_at < m_text.size() && m_text[m_at] == '.') {
        ++m_at;
        if (!digits())
            return false;
    }
    bool exponent = false;
    if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
        exponent = true;
        ++m_at;
        if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
            ++m_at;
        if (!digits())
            return false;
    }
    // Only an exponent or some 300 digits can leave a double's range, which QJsonDocument refuses both ways.
    if (!exponent && m_at - start <= 300)
        return true;
    double value = 0;
    const auto *first = m_text.data() + start;
    return std::from_chars(first, m_text.data() + m_at, value).ec == std::errc();
}

bool JsonReader::scanLiteral(QByteArrayView literal)
{
    if (!m_text.sliced(m_at).startsWith(literal))
        return false;
    m_at += literal.size();
    return true;
}

void JsonReader::skip()
{
    QByteArrayView key;
    switch (peek()) {
    case Kind::Object:
        enterObject();
        while (nextMember(key))
            skip();
        return;
    case Kind::Array:
        enterArray();
        while (nextElement())
            skip();
        return;
    case Kind::String: {
        qsizetype end = 0;
        bool escaped = false;
        if (scanString(end, escaped))
            m_at = end + 1;
        else
            fail();
        return;
    }
    case Kind::Number:
        if (!scanNumber())
            fail();
        return;
    case Kind::Bool:
        if (!scanLiteral("true") && !scanLiteral("false"))
            fail();
        return;
    case Kind::Null:
        if (!scanLiteral("null"))
            fail();
        return;
    case Kind::Invalid:
        fail();
        return;
    }
}

bool JsonReader::finish()
{
    if (m_failed || !m_first.isEmpty())
        return false;
    skipSpace();
    return m_at == m_text.size();
}
