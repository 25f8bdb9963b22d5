#include "Approvals/MCPElicitationModel.h"

#include "Approvals/ApprovalsState.h"
#include "BridgeClient/BridgeClient.h"
#include "Core/Async.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"

#include <QJsonArray>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {
QJsonObject params(const ServerRequest &request)
{
    return request.params();
}

QJsonObject requestedSchema(const ServerRequest &request)
{
    return jsonObject(params(request), u"requestedSchema").value_or(QJsonObject());
}

// A list of texts and nothing else, or none.
std::optional<QStringList> textList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList texts;
    for (const auto &element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

bool codePointsBefore(const QString &a, const QString &b)
{
    const auto left = a.toUcs4();
    const auto right = b.toUcs4();
    return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
}

QString typeOf(const QJsonObject &schema)
{
    return jsonString(schema, u"type").value_or(QString());
}

// A signed 64-bit decimal integer: an optional sign and ASCII digits only.
std::optional<qint64> readInteger(const QString &text)
{
    qsizetype start = 0;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-'))
        start = 1;
    if (start == text.size())
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // toLongLong accepts a leading "+" and refuses values out of range.
    const auto value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// A number as the C library reads one in the C locale, whatever locale the program runs in.
std::optional<double> readNumber(const QString &text)
{
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    for (const auto character : text) {
        if (character.unicode() > 0x7f)
            return std::nullopt;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const auto bytes = text.toLatin1();
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    if (end != bytes.constData() + bytes.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString numberText(const QJsonValue &value)
{
    if (const auto integer = jsonInteger(value))
        return QString::number(*integer);
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
}

QuillmarError incomplete(const MCPField &field)
{
    return QuillmarError(QStringLiteral("Quillmar"), 1,
                         QStringLiteral("Complete \u201c%1\u201d before continuing.")
                             .arg(MCPElicitationModel::fieldTitle(field.id, field.schema)));
}
} // namespace

MCPElicitationModel::MCPElicitationModel(BridgeClient *remote, ServerRequest request, QObject *parent)
    : QObject(parent), m_remote(remote), m_request(std::move(request))
{}

QString MCPElicitationModel::mode(const ServerRequest &request)
{
    const auto mode = jsonString(params(request), u"mode").value_or(QString());
    return mode.isEmpty() ? QStringLiteral("form") : mode;
}

QList<MCPField> MCPElicitationModel::formFields(const ServerRequest &request)
{
    const auto schema = requestedSchema(request);
    const auto required = textList(schema.value(u"required")).value_or(QStringList());
    const auto properties = jsonObject(schema, u"properties").value_or(QJsonObject());
    auto keys = properties.keys();
    std::sort(keys.begin(), keys.end(), codePointsBefore);
    QList<MCPField> fields;
    for (const auto &key : keys)
        fields.append({key, properties.value(key).toObject(), required.contains(key)});
    return fields;
}

QString MCPElicitationModel::fieldTitle(const QString &id, const QJsonObject &schema)
{
    const auto title = jsonString(schema, u"title").value_or(QString());
    return title.isEmpty() ? id : title;
}

QList<MCPChoice> MCPElicitationModel::choices(const QJsonObject &schema)
{
    const bool array = typeOf(schema) == u"array";
    const auto source = array ? jsonObject(schema, u"items").value_or(QJsonObject()) : schema;
    QList<MCPChoice> choices;
    if (const auto values = textList(source.value(u"enum"))) {
        const auto titles =
            textList(source.value(u"enumNames")).value_or(textList(schema.value(u"enumNames")).value_or(QStringList()));
        for (int i = 0; i < values->size(); ++i)
            choices.append({i, values->at(i), i < titles.size() ? titles.at(i) : values->at(i)});
        return choices;
    }
    const auto list = source.value(array ? u"anyOf" : u"oneOf");
    if (!list.isArray())
        return {};
    const auto entries = list.toArray();
    for (const auto &entry : entries) {
        if (!entry.isObject())
            return {};
    }
    for (int i = 0; i < entries.size(); ++i) {
        const auto entry = entries.at(i).toObject();
        const auto value = jsonString(entry, u"const");
        if (!value)
            continue;
        const auto title = jsonString(entry, u"title").value_or(QString());
        choices.append({i, *value, title.isEmpty() ? *value : title});
    }
    return choices;
}

MCPFieldKind MCPElicitationModel::kind(const QJsonObject &schema)
{
    const auto type = typeOf(schema);
    if (type == u"boolean")
        return MCPFieldKind::YesNo;
    if (type == u"array")
        return MCPFieldKind::MultipleChoice;
    if (!choices(schema).isEmpty())
        return MCPFieldKind::SingleChoice;
    if (type == u"integer")
        return MCPFieldKind::Integer;
    if (type == u"number")
        return MCPFieldKind::Number;
    return MCPFieldKind::Text;
}

QString MCPElicitationModel::defaultText(const QJsonObject &schema)
{
    const auto value = schema.value(u"default");
    if (value.isString())
        return value.toString();
    if (value.isBool() || value.isDouble()) {
        const bool truth = value.isBool() ? value.toBool() : value.toDouble() != 0;
        if (typeOf(schema) == u"boolean")
            return truth ? QStringLiteral("true") : QStringLiteral("false");
        if (value.isBool())
            return truth ? QStringLiteral("1") : QStringLiteral("0");
        return numberText(value);
    }
    return {};
}

QSet<int> MCPElicitationModel::defaultSelection(const QJsonObject &schema)
{
    const auto values = textList(schema.value(u"default"));
    if (!values)
        return {};
    QSet<int> selection;
    for (const auto &choice : choices(schema)) {
        if (values->contains(choice.value))
            selection.insert(choice.id);
    }
    return selection;
}

int MCPElicitationModel::defaultChoice(const QJsonObject &schema)
{
    const auto value = schema.value(u"default");
    if (!value.isString())
        return -1;
    for (const auto &choice : choices(schema)) {
        if (choice.value == value.toString())
            return choice.id;
    }
    return -1;
}

std::optional<QUrl> MCPElicitationModel::allowedLink(const ServerRequest &request)
{
    const auto text = jsonString(params(request), u"url").value_or(QString());
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.userName().isEmpty() ||
        !url.password().isEmpty())
        return std::nullopt;
    const auto scheme = url.scheme();
    if (scheme == u"https")
        return url;
    const auto host = url.host();
    if (scheme == u"http" && (host == u"localhost" || host == u"127.0.0.1" || host == u"::1"))
        return url;
    return std::nullopt;
}

bool MCPElicitationModel::isSupported(const ServerRequest &request)
{
    const auto compatibility = jsonObject(request.object(), u"compatibility").value_or(QJsonObject());
    if (jsonBool(compatibility, u"supported") == false)
        return false;
    const auto mode = MCPElicitationModel::mode(request);
    if (mode == u"url")
        return allowedLink(request).has_value();
    if (mode != u"form" && mode != u"openai/form" && mode != u"openaiForm")
        return false;
    const auto schema = requestedSchema(request);
    if (typeOf(schema) != u"object" || !schema.value(u"properties").isObject())
        return false;
    const auto properties = schema.value(u"properties").toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (!it.value().isObject())
            return false;
        const auto field = it.value().toObject();
        const auto type = jsonString(field, u"type");
        if (!type)
            return false;
        if (*type == u"array") {
            if (choices(field).isEmpty())
                return false;
        } else if (*type != u"string" && *type != u"boolean" && *type != u"integer" && *type != u"number") {
            return false;
        }
    }
    return true;
}

bool MCPElicitationModel::isMasked(const QString &fieldID)
{
    const auto lowered = fieldID.toLower();
    return lowered.contains(u"password") || lowered.contains(u"secret") || lowered.contains(u"token");
}

MCPElicitationModel::Display MCPElicitationModel::display() const
{
    if (!isSupported(m_request))
        return Display::Unsupported;
    return mode(m_request) == u"url" ? Display::Link : Display::Form;
}

std::optional<QUrl> MCPElicitationModel::openableLink() const
{
    const auto link = allowedLink(m_request);
    if (!link || link->scheme() == u"https")
        return link;
    if (m_remote && m_remote->isLocal())
        return link;
    return std::nullopt;
}

QString MCPElicitationModel::linkNote() const
{
    if (!allowedLink(m_request) || openableLink())
        return {};
    return QStringLiteral("This link points to the computer that runs the bridge, so it cannot be opened from "
                          "here. Complete the step on that computer, then confirm below.");
}

QString MCPElicitationModel::linkPrompt() const
{
    const auto link = allowedLink(m_request);
    return link ? QStringLiteral("Complete the step at %1, then confirm below.").arg(link->host()) : QString();
}

void MCPElicitationModel::setEntries(const MCPFormEntries &entries)
{
    assignProperty(this, m_entries, entries, &MCPElicitationModel::entriesChanged);
}

QString MCPElicitationModel::shownText(const MCPField &field) const
{
    const auto it = m_entries.values.constFind(field.id);
    return it != m_entries.values.cend() ? *it : defaultText(field.schema);
}

int MCPElicitationModel::shownChoice(const MCPField &field) const
{
    const auto it = m_entries.single.constFind(field.id);
    return it != m_entries.single.cend() ? *it : defaultChoice(field.schema);
}

QSet<int> MCPElicitationModel::shownSelection(const MCPField &field) const
{
    const auto it = m_entries.multiple.constFind(field.id);
    return it != m_entries.multiple.cend() ? *it : defaultSelection(field.schema);
}

void MCPElicitationModel::setText(const QString &fieldID, const QString &text)
{
    auto entries = m_entries;
    entries.values.insert(fieldID, text);
    setEntries(entries);
}

void MCPElicitationModel::setChoice(const QString &fieldID, int choiceID)
{
    auto entries = m_entries;
    entries.single.insert(fieldID, choiceID);
    setEntries(entries);
}

void MCPElicitationModel::setSelected(const MCPField &field, int choiceID, bool on)
{
    auto selection = shownSelection(field);
    if (on)
        selection.insert(choiceID);
    else
        selection.remove(choiceID);
    auto entries = m_entries;
    entries.multiple.insert(field.id, selection);
    setEntries(entries);
}

QJsonObject MCPElicitationModel::answerContent() const
{
    QJsonObject content;
    for (const auto &field : fields()) {
        const bool hasDefault = field.schema.contains(u"default") && !field.schema.value(u"default").isNull();
        if (!field.required && !hasDefault && !m_entries.touched(field.id))
            continue;
        const auto text = shownText(field);
        switch (kind(field.schema)) {
        case MCPFieldKind::YesNo:
            if (text != u"true" && text != u"false")
                throw incomplete(field);
            content.insert(field.id, text == u"true");
            break;
        case MCPFieldKind::MultipleChoice: {
            const auto selection = shownSelection(field);
            QJsonArray values;
            for (const auto &choice : choices(field.schema)) {
                if (selection.contains(choice.id))
                    values.append(choice.value);
            }
            content.insert(field.id, values);
            break;
        }
        case MCPFieldKind::SingleChoice: {
            const auto selected = shownChoice(field);
            const auto all = choices(field.schema);
            const auto choice =
                std::find_if(all.cbegin(), all.cend(), [selected](const MCPChoice &c) { return c.id == selected; });
            if (choice == all.cend())
                throw incomplete(field);
            content.insert(field.id, choice->value);
            break;
        }
        case MCPFieldKind::Integer: {
            const auto value = readInteger(text);
            if (!value)
                throw incomplete(field);
            content.insert(field.id, *value);
            break;
        }
        case MCPFieldKind::Number: {
            const auto value = readNumber(text);
            if (!value)
                throw incomplete(field);
            content.insert(field.id, *value);
            break;
        }
        case MCPFieldKind::Text:
            content.insert(field.id, text);
            break;
        }
    }
    return content;
}

void MCPElicitationModel::accept()
{
    if (m_working)
        return;
    QJsonObject content;
    try {
        content = answerContent();
    } catch (const QuillmarError &error) {
        setError(error.localizedDescription());
        return;
    }
    AnswerInput input;
    input.content = content;
    if (const auto result = answerResult(m_request, AnswerChoice::Accept, input))
        send(*result);
}

void MCPElicitationModel::respond(const QString &action)
{
    if (m_working)
        return;
    // A link is accepted without content; declining and cancelling never carry any.
    const auto choice = action == u"accept"    ? AnswerChoice::Accept
                        : action == u"decline" ? AnswerChoice::Decline
                                               : AnswerChoice::Cancel;
    Q_ASSERT(action == u"accept" || action == u"decline" || action == u"cancel");
    if (const auto result = answerResult(m_request, choice))
        send(*result);
}

void MCPElicitationModel::send(QJsonObject result)
{
    setWorking(true);
    setError({});
    // Not tied to the form: an answer on its way finishes even when the card goes.
    detach([](QPointer<MCPElicitationModel> self, QPointer<BridgeClient> remote, ServerRequest request,
              QJsonObject result) -> QCoro::Task<void> {
        QString failure;
        try {
            co_await requireAlive(remote)->approvals().replyToRequest(request, result);
        } catch (const std::exception &error) {
            failure = describeError(error);
        }
        if (!self)
            co_return;
        self->setError(failure);
        self->setWorking(false);
    }(this, m_remote, m_request, std::move(result)));
}

QCoro::Task<void> MCPElicitationModel::logUnsupportedShape()
{
    if (isSupported(m_request) || !m_remote)
        co_return;
    co_await m_remote->approvals().reportUnsupportedRequest(m_request);
}

void MCPElicitationModel::setWorking(bool working)
{
    assignProperty(this, m_working, working, &MCPElicitationModel::workingChanged);
}

void MCPElicitationModel::setError(const QString &error)
{
    assignProperty(this, m_error, error, &MCPElicitationModel::errorChanged);
}
