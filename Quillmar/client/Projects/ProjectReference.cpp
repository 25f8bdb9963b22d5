#include "Projects/ProjectReference.h"

#include "BridgeClient/Project.h"
#include "Core/TextChecks.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace {
constexpr qsizetype maximumProjectBytes = 4096;
const QString scheme = QStringLiteral("quillmar");
const QString host = QStringLiteral("project");

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What may stand as it is in the authority, path, query or fragment (RFC 3986, section 3): the
// unreserved and sub-delimiter characters, ":" and "@", and "/" and "?" outside the authority.
bool isAllowed(char c, bool authority)
{
    static const QByteArray subDelimiters("!$&'()*+,;=");
    if (isUnreserved(c) || subDelimiters.contains(c) || c == ':' || c == '@')
        return true;
    return !authority && (c == '/' || c == '?');
}

// One part of a URL with every character that may not stand there percent-encoded as UTF-8; a "%"
// that starts no escape is encoded too.
QByteArray encodeInvalid(QStringView part, bool authority)
{
    const auto bytes = part.toUtf8();
    QByteArray encoded;
    encoded.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        const char c = bytes.at(at);
        if (c == '%' && at + 2 < bytes.size() && isHex(bytes.at(at + 1)) && isHex(bytes.at(at + 2))) {
            encoded.append(c);
        } else if (c != '%' && isAllowed(c, authority)) {
            encoded.append(c);
        } else {
            encoded.append('%').append(QByteArray(1, c).toHex().toUpper());
        }
    }
    return encoded;
}

// The percent-decoded text of a part; nothing when the bytes are not UTF-8. A "+" stays a "+", and an
// initial byte-order mark stays a character.
std::optional<QString> decode(const QByteArray &part)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArray::fromPercentEncoding(part));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The parts of a URL reference (RFC 3986, appendix B), each encoded as a URL must hold it.
struct UrlParts
{
    std::optional<QString> scheme;
    std::optional<QByteArray> authority;
    QByteArray path;
    std::optional<QByteArray> query;
    std::optional<QByteArray> fragment;
};

UrlParts split(const QString &text)
{
    UrlParts parts;
    QStringView rest(text);
    const auto schemeEnd = rest.indexOf(QLatin1Char(':'));
    const auto firstDelimiter = [](QStringView view, QLatin1StringView delimiters) {
        for (qsizetype at = 0; at < view.size(); ++at) {
            if (delimiters.contains(view.at(at)))
                return at;
        }
        return view.size();
    };
    // The scheme is kept as written: its case is the parser's to judge.
    if (schemeEnd > 0 && firstDelimiter(rest, QLatin1StringView("/?#")) > schemeEnd) {
        parts.scheme = rest.first(schemeEnd).toString();
        rest = rest.sliced(schemeEnd + 1);
    }
    if (rest.startsWith(QLatin1String("//"))) {
        rest = rest.sliced(2);
        const auto end = firstDelimiter(rest, QLatin1StringView("/?#"));
        parts.authority = encodeInvalid(rest.first(end), true);
        rest = rest.sliced(end);
    }
    const auto fragmentStart = rest.indexOf(QLatin1Char('#'));
    if (fragmentStart >= 0) {
        parts.fragment = encodeInvalid(rest.sliced(fragmentStart + 1), false);
        rest = rest.first(fragmentStart);
    }
    const auto queryStart = rest.indexOf(QLatin1Char('?'));
    if (queryStart >= 0) {
        parts.query = encodeInvalid(rest.sliced(queryStart + 1), false);
        rest = rest.first(queryStart);
    }
    parts.path = encodeInvalid(rest, false);
    return parts;
}

// The name and value of one query item; an item without "=" has no value.
struct QueryItem
{
    QString name;
    std::optional<QString> value;
};

std::optional<QList<QueryItem>> queryItems(const QByteArray &query)
{
    QList<QueryItem> items;
    for (const auto &item : query.split('&')) {
        const auto equals = item.indexOf('=');
        const auto name = decode(equals < 0 ? item : item.first(equals));
        if (!name)
            return std::nullopt;
        std::optional<QString> value;
        if (equals >= 0) {
            value = decode(item.sliced(equals + 1));
            if (!value)
                return std::nullopt;
        }
        items.append({*name, value});
    }
    return items;
}

const QString *firstValue(const QList<QueryItem> &items, QLatin1StringView name)
{
    for (const auto &item : items) {
        if (item.name == name)
            return item.value ? &*item.value : nullptr;
    }
    return nullptr;
}

bool isLinkEnd(QChar c)
{
    return c == QLatin1Char(')') || c == QLatin1Char('.') || c == QLatin1Char(',') || c == QLatin1Char(']');
}
} // namespace

std::optional<ProjectReference> ProjectReference::make(const QString &bridge, const QString &project)
{
    if (!isPlainUUID(bridge))
        return std::nullopt;
    // A lone surrogate is no text: its link would not read back as the same id.
    if (!project.isValidUtf16())
        return std::nullopt;
    const auto bytes = project.toUtf8().size();
    if (bytes < 1 || bytes > maximumProjectBytes || hasControlCharacters(project))
        return std::nullopt;
    return ProjectReference{bridge.toLower(), project};
}

std::optional<ProjectReference> ProjectReference::of(const Project &project, const QString &clientBridgeID)
{
    return make(project.originBridgeID.value_or(clientBridgeID), project.id);
}

std::optional<ProjectReference> ProjectReference::fromUrl(const QString &url)
{
    const auto parts = split(url);
    if (parts.scheme != scheme || !parts.authority)
        return std::nullopt;

    // The authority holds the host alone: no user or password, and no port.
    const auto &authority = *parts.authority;
    if (authority.contains('@'))
        return std::nullopt;
    const auto colon = authority.indexOf(':');
    if (colon >= 0 && colon + 1 < authority.size())
        return std::nullopt;
    if (decode(colon >= 0 ? authority.first(colon) : authority) != host)
        return std::nullopt;
    const auto path = decode(parts.path);
    if (!path || !(path->isEmpty() || *path == QLatin1String("/")))
        return std::nullopt;
    if (parts.fragment || !parts.query)
        return std::nullopt;

    const auto items = queryItems(*parts.query);
    if (!items || items->size() != 2)
        return std::nullopt;
    const QSet<QString> names{items->at(0).name, items->at(1).name};
    if (names != QSet<QString>{QStringLiteral("bridge"), QStringLiteral("id")})
        return std::nullopt;
    const auto *bridge = firstValue(*items, QLatin1StringView("bridge"));
    const auto *project = firstValue(*items, QLatin1StringView("id"));
    if (!bridge || !project)
        return std::nullopt;
    return make(*bridge, *project);
}

QList<ProjectReference> ProjectReference::findLinks(const QString &text)
{
    // A link runs from its scheme up to the first white space (as ICU's \s reads it), angle bracket,
    // double quote or backquote. Built once: the finder runs on every message sent.
    static const QRegularExpression pattern(QStringLiteral("quillmar://project\\?[^\\t\\n\\f\\r\\p{Z}<>\"`]+"));
    if (!pattern.isValid())
        return {};
    // A lone surrogate would fail the whole match; the character in its place keeps every position.
    QString subject = text;
    if (!subject.isValidUtf16()) {
        for (qsizetype at = 0; at < subject.size(); ++at) {
            const bool pair =
                subject.at(at).isHighSurrogate() && at + 1 < subject.size() && subject.at(at + 1).isLowSurrogate();
            if (pair)
                ++at;
            else if (subject.at(at).isSurrogate())
                subject[at] = QChar::ReplacementCharacter;
        }
    }

    QList<ProjectReference> links;
    QSet<QString> seen;
    auto matches = pattern.globalMatch(subject);
    while (matches.hasNext()) {
        QStringView candidate = matches.next().capturedView(0);
        while (!candidate.isEmpty() && isLinkEnd(candidate.back()))
            candidate.chop(1);
        while (!candidate.isEmpty() && isLinkEnd(candidate.front()))
            candidate = candidate.sliced(1);
        const auto reference = fromUrl(candidate.toString());
        // The bridge is a UUID of fixed length, so the two fields joined name the reference.
        if (reference && !seen.contains(reference->bridge + reference->project)) {
            seen.insert(reference->bridge + reference->project);
            links.append(*reference);
        }
    }
    return links;
}

QString ProjectReference::link() const
{
    return scheme + QStringLiteral("://") + host + QStringLiteral("?bridge=") +
           QString::fromLatin1(bridge.toUtf8().toPercentEncoding()) + QStringLiteral("&id=") +
           QString::fromLatin1(project.toUtf8().toPercentEncoding());
}

QUrl ProjectReference::url() const
{
    return QUrl::fromEncoded(link().toLatin1(), QUrl::StrictMode);
}
