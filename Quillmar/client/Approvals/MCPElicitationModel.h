#pragma once

#include "Approvals/ServerRequest.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

class BridgeClient;

// One field a connected tool asks for: its key in "properties", its schema, whether it is required.
struct MCPField
{
    QString id;
    QJsonObject schema;
    bool required = false;
    bool operator==(const MCPField &) const = default;
};

// One choice of a field; its id is its position in the list it came from.
struct MCPChoice
{
    int id = -1;
    QString value;
    QString title;
    bool operator==(const MCPChoice &) const = default;
};

enum class MCPFieldKind
{
    YesNo,
    MultipleChoice,
    SingleChoice,
    Integer,
    Number,
    Text,
};

// What the user changed in a form: texts (also of yes/no fields), single choices and multiple choices.
// A field is touched once it has an entry; entries are never removed.
struct MCPFormEntries
{
    QHash<QString, QString> values;
    QHash<QString, int> single;
    QHash<QString, QSet<int>> multiple;
    bool touched(const QString &id) const
    {
        return values.contains(id) || single.contains(id) || multiple.contains(id);
    }
    bool operator==(const MCPFormEntries &) const = default;
};

// The form or link of a connected tool's request ("mcpServer/elicitation/request"): whether it can be
// shown, its fields with their defaults, the user's entries, and the answers it sends.
class MCPElicitationModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    enum class Display
    {
        Unsupported,
        Link,
        Form,
    };

    MCPElicitationModel(BridgeClient *remote, ServerRequest request, QObject *parent = nullptr);

    // ---- The request's shape ----
    // "params"."mode" when it is a non-empty text, else "form".
    static QString mode(const ServerRequest &request);
    // The properties in code-point order of their keys.
    static QList<MCPField> formFields(const ServerRequest &request);
    static QString fieldTitle(const QString &id, const QJsonObject &schema);
    static QList<MCPChoice> choices(const QJsonObject &schema);
    static MCPFieldKind kind(const QJsonObject &schema);
    static QString defaultText(const QJsonObject &schema);
    static QSet<int> defaultSelection(const QJsonObject &schema);
    // The first choice whose value is the text default; -1 when none.
    static int defaultChoice(const QJsonObject &schema);
    // The link of a url-mode request when it is https, or http to a loopback host, without credentials.
    static std::optional<QUrl> allowedLink(const ServerRequest &request);
    static bool isSupported(const ServerRequest &request);
    // Fields whose id names a password, secret or token are masked and never logged.
    static bool isMasked(const QString &fieldID);

    const ServerRequest &request() const { return m_request; }
    Display display() const;
    QList<MCPField> fields() const { return formFields(m_request); }
    // A loopback link opens only for this computer's own bridge: from here it would reach this computer,
    // not the bridge's. None for another computer's loopback link (linkNote() says why).
    std::optional<QUrl> openableLink() const;
    QString linkNote() const;
    QString linkPrompt() const;

    // ---- Entries ----
    const MCPFormEntries &entries() const { return m_entries; }
    void setEntries(const MCPFormEntries &entries);
    // What a field shows: its entry, else its default.
    QString shownText(const MCPField &field) const;
    int shownChoice(const MCPField &field) const;
    QSet<int> shownSelection(const MCPField &field) const;
    void setText(const QString &fieldID, const QString &text);
    void setChoice(const QString &fieldID, int choiceID);
    void setSelected(const MCPField &field, int choiceID, bool on);

    // The content of a form-mode accept; throws the incomplete field's error.
    QJsonObject answerContent() const;

    // ---- Answers ----
    bool working() const { return m_working; }
    const QString &error() const { return m_error; }
    // Builds the content and sends the accept; an incomplete field only sets the error.
    void accept();
    // Sends {"action": action, "content": null} whatever the fields hold.
    void respond(const QString &action);
    // Reports a request whose shape the form cannot show to the bridge's compatibility log.
    QCoro::Task<void> logUnsupportedShape();

Q_SIGNALS:
    void workingChanged();
    void errorChanged();
    void entriesChanged();

private:
    void send(QJsonObject result);
    void setWorking(bool working);
    void setError(const QString &error);

    QPointer<BridgeClient> m_remote;
    ServerRequest m_request;
    MCPFormEntries m_entries;
    bool m_working = false;
    QString m_error;
};
