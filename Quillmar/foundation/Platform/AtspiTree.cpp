#include "Platform/AtspiTree.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QUrl>
#include <QUuid>
#include <algorithm>

namespace {
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString registry = QStringLiteral("org.a11y.atspi.Registry");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// The registry and the bus itself are not the application: on a busy desktop they may take longer than
// the short time-out an action gives the application.
constexpr int registryTimeout = 2000;

// State bits of AT-SPI's state set.
constexpr uint stateActive = 1;
constexpr uint stateEnabled = 8;
constexpr uint stateFocused = 12;
constexpr uint stateIconified = 15;
constexpr uint stateModal = 16;
constexpr uint stateMultiLine = 17;

// Roles, as AT-SPI numbers them.
constexpr uint roleAlert = 2;
constexpr uint roleDialog = 16;
constexpr uint roleFileChooser = 19;
constexpr uint roleFrame = 23;
constexpr uint roleLabel = 29;
constexpr uint rolePasswordText = 40;
constexpr uint rolePushButton = 43;
constexpr uint roleText = 61;
constexpr uint roleWindow = 69;
constexpr uint roleEntry = 79;
constexpr uint roleDocumentWeb = 95;
constexpr uint roleStatic = 116;

bool hasState(const QList<uint> &words, uint state)
{
    const auto word = state / 32;
    return word < uint(words.size()) && (words.at(word) & (1u << (state % 32)));
}

QList<AccessibleElement> objectList(const QVariant &value)
{
    QList<AccessibleElement> list;
    if (!value.canConvert<QDBusArgument>())
        return list;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(so)"))
        return list;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString bus;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> bus >> path;
        argument.endStructure();
        list.append({bus, path.path()});
    }
    argument.endArray();
    return list;
}
} // namespace

AtspiTree::AtspiTree() : m_connectionName(QStringLiteral("quillmar-atspi-") + QUuid::createUuid().toString()) {}

AtspiTree::~AtspiTree()
{
    if (m_connected)
        QDBusConnection::disconnectFromBus(m_connectionName);
    if (m_tried)
        QDBusConnection::disconnectFromBus(m_connectionName + QStringLiteral("-session"));
}

std::optional<QDBusConnection> AtspiTree::connection()
{
    if (!m_tried) {
        m_tried = true;
        // The session bus of this process's environment as it is now: a bus that Qt opened earlier may
        // belong to another.
        const auto address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        auto session = address.isEmpty()
                           ? QDBusConnection::sessionBus()
                           : QDBusConnection::connectToBus(address, m_connectionName + QStringLiteral("-session"));
        auto request = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const auto reply = session.isConnected() ? session.call(request, QDBus::Block, m_timeout) : QDBusMessage();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const auto bus = QDBusConnection::connectToBus(reply.arguments().first().toString(), m_connectionName);
            m_connected = bus.isConnected();
        }
    }
    if (!m_connected)
        return std::nullopt;
    return QDBusConnection(m_connectionName);
}

bool AtspiTree::busAnswers()
{
    const auto bus = connection();
    if (!bus)
        return false;
    auto ping = QDBusMessage::createMethodCall(registry, rootPath, accessibleInterface, QStringLiteral("GetChildren"));
    return bus->call(ping, QDBus::Block, m_timeout).type() == QDBusMessage::ReplyMessage;
}

void AtspiTree::setTimeout(std::chrono::milliseconds timeout)
{
    m_timeout = int(timeout.count());
}

QDBusMessage AtspiTree::counted(QDBusMessage reply)
{
    if (reply.type() != QDBusMessage::ErrorMessage)
        return reply;
    switch (QDBusError(reply).type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
        ++m_unanswered;
        break;
    default:
        break;
    }
    return reply;
}

std::optional<QDBusMessage> AtspiTree::call(const AccessibleElement &element, const QString &interface,
                                            const QString &method, const QVariantList &arguments,
                                            std::optional<int> timeout)
{
    if (element.bus.isEmpty() || element.path.isEmpty())
        return std::nullopt;
    const auto bus = connection();
    if (!bus) {
        ++m_unanswered;
        return std::nullopt;
    }
    auto request = QDBusMessage::createMethodCall(element.bus, element.path, interface, method);
    request.setArguments(arguments);
    auto reply = counted(bus->call(request, QDBus::Block, timeout.value_or(m_timeout)));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply;
}

QVariant AtspiTree::property(const AccessibleElement &element, const QString &interface, const QString &name)
{
    const auto reply =
        call(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
    if (!reply)
        return {};
    return reply->arguments().first().value<QDBusVariant>().variant();
}

std::optional<QList<AccessibleElement>> AtspiTree::children(const AccessibleElement &element)
{
    const auto reply = call(element, accessibleInterface, QStringLiteral("GetChildren"));
    if (!reply)
        return std::nullopt;
    return objectList(reply->arguments().first());
}

std::optional<uint> AtspiTree::role(const AccessibleElement &element)
{
    const auto reply = call(element, accessibleInterface, QStringLiteral("GetRole"));
    if (!reply || !reply->arguments().first().canConvert<uint>())
        return std::nullopt;
    return reply->arguments().first().toUInt();
}

QList<uint> AtspiTree::states(const AccessibleElement &element)
{
    const auto reply = call(element, accessibleInterface, QStringLiteral("GetState"));
    if (!reply)
        return {};
    const auto value = reply->arguments().first();
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QList<uint>>(value.value<QDBusArgument>());
    return value.value<QList<uint>>();
}

std::optional<QList<AccessibleElement>> AtspiTree::windows(qint64 pid)
{
    const auto bus = connection();
    if (!bus)
        return std::nullopt;
    const auto registered = call({registry, rootPath}, accessibleInterface, QStringLiteral("GetChildren"), {},
                                 std::max(m_timeout, registryTimeout));
    if (!registered)
        return std::nullopt;
    const auto applications = objectList(registered->arguments().first());
    for (const auto &application : applications) {
        auto request = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        request.setArguments({application.bus});
        const auto reply = counted(bus->call(request, QDBus::Block, std::max(m_timeout, registryTimeout)));
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            reply.arguments().first().toLongLong() == pid)
            return children(application);
    }
    return QList<AccessibleElement>();
}

QVariant AtspiTree::attribute(const AccessibleElement &element, const QString &name)
{
    if (name == QLatin1String("AXChildren")) {
        const auto list = children(element);
        return list ? QVariant::fromValue(*list) : QVariant();
    }
    if (name == QLatin1String("AXRole") || name == QLatin1String("AXSubrole")) {
        // By the role's number: its name differs between toolkits (Qt calls an alert "alert message").
        const auto role = this->role(element);
        if (!role)
            return {};
        const bool multiLine = hasState(states(element), stateMultiLine);
        static const QHash<uint, std::pair<QString, QString>> roles = {
            {roleAlert, {QStringLiteral("AXWindow"), QStringLiteral("AXSystemDialog")}},
            {roleDialog, {QStringLiteral("AXWindow"), QStringLiteral("AXDialog")}},
            {roleFileChooser, {QStringLiteral("AXWindow"), QStringLiteral("AXDialog")}},
            {roleFrame, {QStringLiteral("AXWindow"), {}}},
            {roleWindow, {QStringLiteral("AXWindow"), {}}},
            {roleLabel, {QStringLiteral("AXStaticText"), {}}},
            {roleStatic, {QStringLiteral("AXStaticText"), {}}},
            {rolePasswordText, {QStringLiteral("AXSecureTextField"), {}}},
            {rolePushButton, {QStringLiteral("AXButton"), {}}},
            {roleText, {QStringLiteral("AXTextField"), {}}},
            {roleEntry, {QStringLiteral("AXTextField"), {}}},
            {roleDocumentWeb, {QStringLiteral("AXWebArea"), {}}}};
        auto mapped = roles.value(*role, {QStringLiteral("AXGroup"), {}});
        if (mapped.first == QLatin1String("AXTextField") && multiLine)
            mapped.first = QStringLiteral("AXTextArea");
        if (name == QLatin1String("AXRole"))
            return mapped.first;
        return mapped.second.isEmpty() ? QVariant() : QVariant(mapped.second);
    }
    if (name == QLatin1String("AXTitle"))
        return property(element, accessibleInterface, QStringLiteral("Name"));
    if (name == QLatin1String("AXDescription"))
        return property(element, accessibleInterface, QStringLiteral("Description"));
    if (name == QLatin1String("AXIdentifier"))
        return property(element, accessibleInterface, QStringLiteral("AccessibleId"));
    if (name == QLatin1String("AXHelp") || name == QLatin1String("AXPlaceholderValue")) {
        const auto reply = call(element, accessibleInterface, QStringLiteral("GetAttributes"));
        if (!reply)
            return {};
        const auto attributes = qdbus_cast<QMap<QString, QString>>(reply->arguments().first());
        const auto key =
            name == QLatin1String("AXHelp") ? QStringLiteral("help-text") : QStringLiteral("placeholder-text");
        return attributes.contains(key) ? QVariant(attributes.value(key)) : QVariant();
    }
    if (name == QLatin1String("AXURL")) {
        const auto reply = call(element, QStringLiteral("org.a11y.atspi.Document"), QStringLiteral("GetAttributeValue"),
                                {QStringLiteral("DocURL")});
        const auto address = reply ? reply->arguments().first().toString() : QString();
        return address.isEmpty() ? QVariant() : QVariant(QUrl(address));
    }
    if (name == QLatin1String("AXValue")) {
        const auto reply = call(element, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
        return reply ? QVariant(reply->arguments().first().toString()) : QVariant();
    }
    const auto bits = [&](uint state) -> QVariant {
        const auto words = states(element);
        return words.isEmpty() ? QVariant() : QVariant(hasState(words, state));
    };
    if (name == QLatin1String("AXEnabled"))
        return bits(stateEnabled);
    if (name == QLatin1String("AXModal"))
        return bits(stateModal);
    if (name == QLatin1String("AXMinimized"))
        return bits(stateIconified);
    if (name == QLatin1String("AXFocused"))
        return bits(stateFocused);
    return {};
}

bool AtspiTree::perform(const AccessibleElement &element, const QString &action)
{
    if (action != QLatin1String("AXPress"))
        return false;
    const auto count = property(element, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("NActions"));
    for (int index = 0; index < count.toInt(); ++index) {
        const auto name = call(element, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetName"), {index});
        if (!name || name->arguments().first().toString().compare(QLatin1String("press"), Qt::CaseInsensitive) != 0)
            continue;
        const auto done = call(element, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {index});
        return done && done->arguments().first().toBool();
    }
    return false;
}

std::optional<AccessibleElement> AtspiTree::focusedWindow(qint64 pid)
{
    const auto list = windows(pid);
    if (!list)
        return std::nullopt;
    for (const auto &window : *list) {
        if (hasState(states(window), stateActive))
            return window;
    }
    return std::nullopt;
}

std::optional<AccessibleElement> AtspiTree::focusedElement(qint64 pid)
{
    const auto window = focusedWindow(pid);
    if (!window)
        return std::nullopt;
    // AT-SPI names no focused object per application; the focused state is searched for, within a bound.
    constexpr qsizetype budget = 5000;
    QList<AccessibleElement> stack{*window};
    for (qsizetype seen = 0; !stack.isEmpty() && seen < budget; ++seen) {
        const auto element = stack.takeLast();
        if (hasState(states(element), stateFocused))
            return element;
        if (const auto below = children(element))
            stack.append(*below);
    }
    return std::nullopt;
}

bool AtspiTree::setAttribute(const AccessibleElement &element, const QString &name, const QVariant &value)
{
    if (name == QLatin1String("AXValue") && value.typeId() == QMetaType::QString) {
        const auto done = call(element, QStringLiteral("org.a11y.atspi.EditableText"),
                               QStringLiteral("SetTextContents"), {value.toString()});
        return done && done->arguments().first().toBool();
    }
    if (name == QLatin1String("AXFocused") && value.toBool()) {
        const auto done = call(element, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GrabFocus"));
        return done && done->arguments().first().toBool();
    }
    return false;
}
