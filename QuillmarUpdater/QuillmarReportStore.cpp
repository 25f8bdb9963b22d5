#include "QuillmarReportStore.h"

#include "PrivateFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUuid>

namespace {
const QString unknownApp = QStringLiteral("unknown.app");
const QString crashTitle = QStringLiteral("App crashed on the previous run");
const QString persistFailed = QStringLiteral("Could not persist report");
const QString deliveryDeferred = QStringLiteral("Report delivery deferred until the next launch or report");

QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString stateHome()
{
    const auto configured = qEnvironmentVariable("XDG_STATE_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QStringLiteral("/.local/state");
}

std::optional<QString> validUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString textMember(const QJsonObject &object, const QString &key)
{
    const auto value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

std::optional<QJsonObject> parseObject(const QString &text)
{
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
} // namespace

QuillmarReportStore::QuillmarReportStore(AppInfo info, std::optional<QString> base, std::optional<QString> spool,
                                         std::optional<QString> crashFolder, QObject *parent)
    : QObject(parent), m_info(std::move(info)),
      m_identifier(m_info.identifier.isEmpty() ? unknownApp : m_info.identifier),
      m_base(base.value_or(defaultBase(m_identifier))), m_spool(spool.value_or(defaultSpool())),
      m_crashFolder(crashFolder.value_or(defaultCrashFolder())), m_now([] { return QDateTime::currentDateTimeUtc(); })
{}

QString QuillmarReportStore::defaultBase(const QString &identifier)
{
    return dataHome() + QLatin1Char('/') + identifier + QStringLiteral("/QuillmarReports");
}

QString QuillmarReportStore::defaultSpool()
{
    return dataHome() + QStringLiteral("/Quillmar/AppReportOutbox");
}

QString QuillmarReportStore::defaultCrashFolder()
{
    return stateHome() + QStringLiteral("/Quillmar/CrashReports");
}

QString QuillmarReportStore::freshID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString QuillmarReportStore::leadingCharacters(const QString &text, int count)
{
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int taken = 0; taken < count; ++taken) {
        if (finder.toNextBoundary() < 0)
            return text;
    }
    return text.left(finder.position());
}

QString QuillmarReportStore::trailingCharacters(const QString &text, int count)
{
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    for (int taken = 0; taken < count; ++taken) {
        if (finder.toPreviousBoundary() < 0)
            return text;
    }
    return text.mid(finder.position());
}

QString QuillmarReportStore::redact(const QString &text)
{
    static const QRegularExpression bearer(QStringLiteral("(?i)(bearer\\s+)[A-Za-z0-9._~+/-]+"));
    static const QRegularExpression keyValue(
        QStringLiteral("(?i)((?:api[_-]?key|access[_-]?token|password|secret|authorization)\\s*[=:]\\s*)[^\\s,;]+"));
    // The same keys as JSON members: "password": "value".
    static const QRegularExpression jsonValue(QStringLiteral(
        "(?i)((?:api[_-]?key|access[_-]?token|password|secret|authorization)\"\\s*:\\s*\")(?:[^\"\\\\]|\\\\.)*"));
    static const QRegularExpression macHome(QStringLiteral("/Users/[^/\\s]+"));
    static const QRegularExpression linuxHome(QStringLiteral("/home/[^/\\s]+"));
    auto result = leadingCharacters(text, redactLimit);
    result.replace(bearer, QStringLiteral("\\1[REDACTED]"));
    result.replace(keyValue, QStringLiteral("\\1[REDACTED]"));
    result.replace(jsonValue, QStringLiteral("\\1[REDACTED]"));
    result.replace(macHome, QStringLiteral("~"));
    const auto home = QDir::homePath();
    if (home.size() > 1)
        result.replace(home, QStringLiteral("~"));
    result.replace(linuxHome, QStringLiteral("~"));
    return result;
}

void QuillmarReportStore::start()
{
    if (m_timer)
        return;
    appendLog(QStringLiteral("App started"));
    writeLaunchRecord();
    scanCrashReports();
    deliverPending();
    m_timer = new QTimer(this);
    m_timer->setInterval(deliveryIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &QuillmarReportStore::deliverPending);
    m_timer->start();
}

void QuillmarReportStore::appendLog(const QString &text)
{
    if (!PrivateFiles::makePath(m_base))
        return;
    const auto current = m_base + QStringLiteral("/current.log");
    const auto previous = m_base + QStringLiteral("/previous.log");
    const QFileInfo info(current);
    if (info.exists() && info.size() > logLimit) {
        QFile::remove(previous);
        if (!QFile::rename(current, previous))
            return;
    }
    const auto line = m_now().toUTC().toString(Qt::ISODate) + QLatin1Char(' ') + redact(text) + QLatin1Char('\n');
    PrivateFiles::append(current, line.toUtf8());
}

void QuillmarReportStore::writeLaunchRecord()
{
    const auto id = freshID();
    const QJsonObject record{{QStringLiteral("id"), id},
                             {QStringLiteral("app"), m_identifier},
                             {QStringLiteral("kind"), QStringLiteral("launch")}};
    if (!PrivateFiles::makePath(m_spool) ||
        !PrivateFiles::writeAtomically(m_spool + QLatin1Char('/') + id + QStringLiteral(".json"), compact(record)))
        appendLog(QStringLiteral("Launch recovery deferred"));
}

void QuillmarReportStore::deliverPending()
{
    const QString pending = m_base + QStringLiteral("/Pending");
    const QString sent = m_base + QStringLiteral("/Sent");
    if (!PrivateFiles::makePath(m_spool) || !PrivateFiles::makePath(sent)) {
        appendLog(deliveryDeferred);
        return;
    }
    const auto entries = QDir(pending).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const auto &name : entries) {
        if (QFileInfo(name).suffix() != QLatin1String("json"))
            continue;
        QFile file(pending + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly)) {
            appendLog(deliveryDeferred);
            return;
        }
        const auto bytes = file.readAll();
        file.close();
        if (!PrivateFiles::writeAtomically(m_spool + QLatin1Char('/') + name, bytes)) {
            appendLog(deliveryDeferred);
            return;
        }
        const auto target = sent + QLatin1Char('/') + name;
        QFile::remove(target);
        if (!QFile::rename(file.fileName(), target)) {
            appendLog(deliveryDeferred);
            return;
        }
    }
    auto kept = QDir(sent).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    std::sort(kept.begin(), kept.end());
    for (qsizetype index = 0; index < kept.size() - sentLimit; ++index)
        QFile::remove(sent + QLatin1Char('/') + kept.at(index));
}

void QuillmarReportStore::recordFailure(QuillmarFailureCause cause, const QString &source,
                                        const QString &errorDescription)
{
    appendLog(rawValue(cause) + QStringLiteral(": ") + source + QStringLiteral(": ") + errorDescription);
    if (cause != QuillmarFailureCause::Unexpected)
        return;
    writeReport({QStringLiteral("failure"), source, errorDescription, QStringLiteral("unexpected"), {}, {}, {}});
}

bool QuillmarReportStore::writeReport(const Report &report)
{
    const QString pending = m_base + QStringLiteral("/Pending");
    if (!PrivateFiles::makePath(pending)) {
        appendLog(persistFailed);
        return false;
    }
    const auto id = freshID();
    QString log;
    QFile current(m_base + QStringLiteral("/current.log"));
    if (current.open(QIODevice::ReadOnly))
        log = validUtf8(current.readAll()).value_or(QString());
    const QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("app"), m_identifier},
        {QStringLiteral("kind"), report.kind},
        {QStringLiteral("cause"), report.cause},
        {QStringLiteral("sourceID"), report.sourceID.value_or(id)},
        {QStringLiteral("title"), redact(report.title)},
        {QStringLiteral("detail"),
         redact(report.detail + QStringLiteral("\n\nRecent log:\n") + trailingCharacters(log, logTail))},
        {QStringLiteral("version"), report.version.value_or(m_info.version)},
        {QStringLiteral("build"), report.build.value_or(m_info.build)},
    };
    if (!PrivateFiles::writeAtomically(pending + QLatin1Char('/') + id + QStringLiteral(".json"), compact(object))) {
        appendLog(persistFailed);
        return false;
    }
    deliverPending();
    return true;
}

void QuillmarReportStore::scanCrashReports()
{
    const auto seenPath = m_base + QStringLiteral("/seen-crashes.json");
    QStringList seen;
    {
        QFile file(seenPath);
        if (file.open(QIODevice::ReadOnly)) {
            const auto document = QJsonDocument::fromJson(file.read(1 << 20));
            if (document.isArray()) {
                for (const auto &value : document.array()) {
                    if (value.isString() && !seen.contains(value.toString()))
                        seen.append(value.toString());
                }
            }
        }
    }
    auto entries = QDir(m_crashFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    entries.removeIf([](const QFileInfo &entry) { return entry.suffix() != QLatin1String("ips"); });
    if (entries.size() > crashFileLimit)
        entries = entries.mid(entries.size() - crashFileLimit);
    const auto oldest = m_now().addSecs(-crashAgeSeconds);
    for (const auto &entry : entries) {
        const auto modified = entry.lastModified();
        if (!modified.isValid() || modified <= oldest || entry.size() > crashSizeLimit)
            continue;
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const auto bytes = file.read(crashSizeLimit + 1);
        if (bytes.size() > crashSizeLimit)
            continue;
        const auto text = validUtf8(bytes);
        if (!text)
            continue;
        // The first non-empty line is the header; what follows its line feed is the body.
        QString header;
        QString rest;
        qsizetype at = 0;
        while (at < text->size() && text->at(at) == QLatin1Char('\n'))
            ++at;
        const auto end = text->indexOf(QLatin1Char('\n'), at);
        header = end < 0 ? text->mid(at) : text->mid(at, end - at);
        if (end >= 0)
            rest = text->mid(end + 1);
        const auto headerObject = parseObject(header);
        if (!headerObject || textMember(*headerObject, QStringLiteral("bundleID")) != m_identifier)
            continue;
        const auto signature = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        if (seen.contains(signature))
            continue;
        const auto body = parseObject(rest.isEmpty() ? header : rest);
        if (!body || !body->value(QStringLiteral("exception")).isObject())
            continue;
        const auto exception = body->value(QStringLiteral("exception")).toObject();
        const auto signal = textMember(exception, QStringLiteral("signal"));
        if (!textMember(exception, QStringLiteral("type")).startsWith(QLatin1String("EXC_")) ||
            signal == QLatin1String("SIGTERM") || signal == QLatin1String("SIGKILL") ||
            signal == QLatin1String("SIGINT"))
            continue;
        const auto versionValue = headerObject->value(QStringLiteral("app_version"));
        const auto buildValue = headerObject->value(QStringLiteral("build_version"));
        Report report{QStringLiteral("crash"), crashTitle, *text, QStringLiteral("unexpected"), signature, {}, {}};
        if (versionValue.isString())
            report.version = versionValue.toString();
        if (buildValue.isString())
            report.build = buildValue.toString();
        if (writeReport(report))
            seen.append(signature);
    }
    PrivateFiles::makePath(m_base);
    if (seen.size() > seenLimit)
        seen = seen.mid(seen.size() - seenLimit);
    PrivateFiles::writeAtomically(seenPath,
                                  QJsonDocument(QJsonArray::fromStringList(seen)).toJson(QJsonDocument::Compact));
}
