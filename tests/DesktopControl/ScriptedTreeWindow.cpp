// The test window's second mode: a plain X window whose accessible objects come from a JSON file and are
// served on the accessibility bus as a browser would serve them. Qt's own bridge stays out of it (no GUI
// application is made), so the registry lists this process once, with exactly the scripted objects.
//
// The file is read again whenever it changes; each load gets new object paths, so references to the old
// tree stop answering. Every write, press, focus request and key is reported as one line on standard output:
//
//   write <key> <hex of the text>   press <key>   focus <key>   key <keysym name>   tree <load number>
//
// A node: {"role": "push button" | 43, "name", "description", "id", "help", "placeholder", "key", "text",
//          "url" (the document's "DocURL"), "states": ["enabled", ...], "rewriteTo", "children": [...]}.
// The file: {"windows": [node, ...]}.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <memory>

// Last: Xlib's macros would collide with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
struct ObjectReference
{
    QString bus;
    QDBusObjectPath path;
};

QDBusArgument &operator<<(QDBusArgument &argument, const ObjectReference &reference)
{
    argument.beginStructure();
    argument << reference.bus << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ObjectReference &reference)
{
    argument.beginStructure();
    argument >> reference.bus >> reference.path;
    argument.endStructure();
    return argument;
}
} // namespace

Q_DECLARE_METATYPE(ObjectReference)
Q_DECLARE_METATYPE(QList<ObjectReference>)

namespace {
void report(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const QString objectPrefix = QStringLiteral("/org/a11y/atspi/accessible");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// Role and state numbers as the accessibility bus counts them.
const QHash<QString, uint> roleNumbers = {
    {QStringLiteral("alert"), 2},         {QStringLiteral("dialog"), 16},       {QStringLiteral("filler"), 20},
    {QStringLiteral("frame"), 23},        {QStringLiteral("label"), 29},        {QStringLiteral("panel"), 39},
    {QStringLiteral("password text"), 40}, {QStringLiteral("push button"), 43}, {QStringLiteral("text"), 61},
    {QStringLiteral("window"), 69},       {QStringLiteral("application"), 75}, {QStringLiteral("entry"), 79},
    {QStringLiteral("document web"), 95}, {QStringLiteral("static"), 116}};
const QHash<QString, uint> stateNumbers = {
    {QStringLiteral("active"), 1},      {QStringLiteral("editable"), 7},    {QStringLiteral("enabled"), 8},
    {QStringLiteral("focusable"), 11},  {QStringLiteral("focused"), 12},    {QStringLiteral("iconified"), 15},
    {QStringLiteral("modal"), 16},      {QStringLiteral("multi-line"), 17}, {QStringLiteral("sensitive"), 24},
    {QStringLiteral("showing"), 25},    {QStringLiteral("single-line"), 26}, {QStringLiteral("visible"), 30}};

struct Node
{
    QString path;
    uint role = 39;
    QString name;
    QString description;
    QString id;
    QString key;
    QString text;
    QString url;
    std::optional<QString> rewriteTo;
    QMap<QString, QString> attributes;
    QSet<uint> states;
    Node *parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
};

class ScriptedTree : public QDBusVirtualObject
{
public:
    explicit ScriptedTree(QDBusConnection bus) : m_bus(std::move(bus)) {}

    bool load(const QByteArray &json)
    {
        const auto document = QJsonDocument::fromJson(json);
        if (!document.isObject())
            return false;
        ++m_generation;
        m_nodes.clear();
        m_root = std::make_unique<Node>();
        m_root->path = rootPath;
        m_root->role = roleNumbers.value(QStringLiteral("application"));
        m_root->name = QStringLiteral("scripted");
        m_nodes.insert(m_root->path, m_root.get());
        for (const auto &window : document.object().value(QStringLiteral("windows")).toArray())
            m_root->children.push_back(build(window.toObject(), m_root.get()));
        report(QStringLiteral("tree %1").arg(m_generation));
        return true;
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        auto *node = m_nodes.value(message.path());
        if (!node) {
            connection.send(message.createErrorReply(QDBusError::UnknownObject, message.path()));
            return true;
        }
        const auto interface = message.interface();
        const auto member = message.member();
        const auto arguments = message.arguments();
        const auto answer = [&](const QVariant &value) { connection.send(message.createReply(value)); };
        const auto refuse = [&] {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, interface + QLatin1Char('.') + member));
        };

        if (interface == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get") &&
            arguments.size() == 2) {
            const auto name = arguments.at(1).toString();
            QVariant value;
            if (name == QLatin1String("Name"))
                value = node->name;
            else if (name == QLatin1String("Description"))
                value = node->description;
            else if (name == QLatin1String("AccessibleId"))
                value = node->id;
            else if (name == QLatin1String("NActions"))
                value = isButton(*node) ? 1 : 0;
            else if (name == QLatin1String("ChildCount"))
                value = int(node->children.size());
            if (!value.isValid())
                return refuse(), true;
            answer(QVariant::fromValue(QDBusVariant(value)));
        } else if (interface == QLatin1String("org.a11y.atspi.Accessible")) {
            if (member == QLatin1String("GetChildren")) {
                QList<ObjectReference> list;
                for (const auto &child : node->children)
                    list.append({m_bus.baseService(), QDBusObjectPath(child->path)});
                answer(QVariant::fromValue(list));
            } else if (member == QLatin1String("GetRole")) {
                answer(node->role);
            } else if (member == QLatin1String("GetState")) {
                QList<uint> words{0, 0};
                for (const auto state : std::as_const(node->states))
                    words[int(state / 32)] |= 1u << (state % 32);
                answer(QVariant::fromValue(words));
            } else if (member == QLatin1String("GetAttributes")) {
                answer(QVariant::fromValue(node->attributes));
            } else {
                refuse();
            }
        } else if (interface == QLatin1String("org.a11y.atspi.Document") &&
                   member == QLatin1String("GetAttributeValue") && !arguments.isEmpty()) {
            answer(arguments.first().toString() == QLatin1String("DocURL") ? node->url : QString());
        } else if (interface == QLatin1String("org.a11y.atspi.Text") && member == QLatin1String("GetText")) {
            answer(node->text);
        } else if (interface == QLatin1String("org.a11y.atspi.EditableText") &&
                   member == QLatin1String("SetTextContents") && !arguments.isEmpty()) {
            const bool editable = node->states.contains(stateNumbers.value(QStringLiteral("editable")));
            if (editable) {
                const auto text = arguments.first().toString();
                report(QStringLiteral("write %1 %2").arg(node->key, QString::fromLatin1(text.toUtf8().toHex())));
                node->text = node->rewriteTo.value_or(text);
            }
            answer(editable);
        } else if (interface == QLatin1String("org.a11y.atspi.Component") && member == QLatin1String("GrabFocus")) {
            const bool focusable = node->states.contains(stateNumbers.value(QStringLiteral("focusable")));
            if (focusable) {
                const auto focused = stateNumbers.value(QStringLiteral("focused"));
                for (auto *other : std::as_const(m_nodes))
                    other->states.remove(focused);
                node->states.insert(focused);
                report(QStringLiteral("focus ") + node->key);
            }
            answer(focusable);
        } else if (interface == QLatin1String("org.a11y.atspi.Action")) {
            if (!isButton(*node) || arguments.isEmpty() || arguments.first().toInt() != 0)
                return refuse(), true;
            if (member == QLatin1String("GetName")) {
                answer(QStringLiteral("press"));
            } else if (member == QLatin1String("DoAction")) {
                report(QStringLiteral("press ") + node->key);
                answer(true);
            } else {
                refuse();
            }
        } else {
            refuse();
        }
        return true;
    }

private:
    static bool isButton(const Node &node) { return node.role == roleNumbers.value(QStringLiteral("push button")); }

    std::unique_ptr<Node> build(const QJsonObject &object, Node *parent)
    {
        auto node = std::make_unique<Node>();
        node->parent = parent;
        node->path = objectPrefix + QStringLiteral("/g%1_%2").arg(m_generation).arg(m_nodes.size());
        const auto role = object.value(QStringLiteral("role"));
        node->role = role.isDouble() ? uint(role.toInt()) : roleNumbers.value(role.toString(), 39);
        node->name = object.value(QStringLiteral("name")).toString();
        node->description = object.value(QStringLiteral("description")).toString();
        node->id = object.value(QStringLiteral("id")).toString();
        node->text = object.value(QStringLiteral("text")).toString();
        node->url = object.value(QStringLiteral("url")).toString();
        node->key = object.value(QStringLiteral("key")).toString(node->id.isEmpty() ? node->name : node->id);
        if (object.contains(QStringLiteral("rewriteTo")))
            node->rewriteTo = object.value(QStringLiteral("rewriteTo")).toString();
        if (object.contains(QStringLiteral("help")))
            node->attributes.insert(QStringLiteral("help-text"), object.value(QStringLiteral("help")).toString());
        if (object.contains(QStringLiteral("placeholder")))
            node->attributes.insert(QStringLiteral("placeholder-text"),
                                    object.value(QStringLiteral("placeholder")).toString());
        QStringList states{QStringLiteral("enabled"), QStringLiteral("sensitive"), QStringLiteral("visible"),
                           QStringLiteral("showing")};
        if (node->role == roleNumbers.value(QStringLiteral("entry")) ||
            node->role == roleNumbers.value(QStringLiteral("text")) ||
            node->role == roleNumbers.value(QStringLiteral("password text")))
            states << QStringLiteral("focusable") << QStringLiteral("editable");
        if (object.contains(QStringLiteral("states"))) {
            states.clear();
            for (const auto &state : object.value(QStringLiteral("states")).toArray())
                states << state.toString();
        }
        for (const auto &state : std::as_const(states)) {
            if (stateNumbers.contains(state))
                node->states.insert(stateNumbers.value(state));
        }
        m_nodes.insert(node->path, node.get());
        for (const auto &child : object.value(QStringLiteral("children")).toArray())
            node->children.push_back(build(child.toObject(), node.get()));
        return node;
    }

    QDBusConnection m_bus;
    int m_generation = 0;
    std::unique_ptr<Node> m_root;
    QHash<QString, Node *> m_nodes;
};

// A mapped top-level X window that carries the class and process id the desktop-control code looks for,
// takes the keyboard focus once shown and reports the keys it gets.
class PlainWindow
{
public:
    PlainWindow(const QString &windowClass, QRect frame)
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        const auto root = DefaultRootWindow(m_display);
        m_window = XCreateSimpleWindow(m_display, root, frame.x(), frame.y(), unsigned(frame.width()),
                                       unsigned(frame.height()), 0, 0, 0xffffff);
        auto name = windowClass.toLocal8Bit();
        XClassHint hint{name.data(), name.data()};
        XSetClassHint(m_display, m_window, &hint);
        XStoreName(m_display, m_window, "Codex test");
        const long pid = long(QCoreApplication::applicationPid());
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(&pid), 1);
        XSelectInput(m_display, m_window, KeyPressMask | StructureNotifyMask);
        XMapRaised(m_display, m_window);
        // Shown and holding the keyboard before the tests are told it is there.
        XEvent mapped{};
        do
            XWindowEvent(m_display, m_window, StructureNotifyMask, &mapped);
        while (mapped.type != MapNotify);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
        drain();
    }
    ~PlainWindow()
    {
        m_notifier.reset();
        if (m_display)
            XCloseDisplay(m_display);
    }

    bool valid() const { return m_display != nullptr; }

private:
    void drain()
    {
        while (XPending(m_display)) {
            XEvent event{};
            XNextEvent(m_display, &event);
            if (event.type == KeyPress) {
                const auto *name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
                report(QStringLiteral("key ") + QString::fromLatin1(name ? name : "?"));
            }
        }
    }

    ::Display *m_display = nullptr;
    Window m_window = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
} // namespace

int runScriptedTree(int argc, char **argv, const QString &windowClass, const QString &treeFile, QRect frame)
{
    QCoreApplication application(argc, argv);
    qDBusRegisterMetaType<ObjectReference>();
    qDBusRegisterMetaType<QList<ObjectReference>>();
    qDBusRegisterMetaType<QList<uint>>();
    qDBusRegisterMetaType<QMap<QString, QString>>();

    auto session = QDBusConnection::sessionBus();
    const auto address = session.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                                                                     QStringLiteral("/org/a11y/bus"),
                                                                     QStringLiteral("org.a11y.Bus"),
                                                                     QStringLiteral("GetAddress")));
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
        std::fputs("no accessibility bus\n", stderr);
        return 2;
    }
    auto bus = QDBusConnection::connectToBus(address.arguments().first().toString(), QStringLiteral("scripted"));
    ScriptedTree tree(bus);
    QFile file(treeFile);
    QByteArray loaded;
    if (!file.open(QIODevice::ReadOnly) || !tree.load(loaded = file.readAll())) {
        std::fputs("the tree file cannot be read\n", stderr);
        return 2;
    }
    file.close();
    if (!bus.registerVirtualObject(objectPrefix, &tree, QDBusConnection::SubPath)) {
        std::fputs("the objects cannot be served\n", stderr);
        return 2;
    }

    PlainWindow window(windowClass, frame);
    if (!window.valid()) {
        std::fputs("no display\n", stderr);
        return 2;
    }

    // The registry lists the application once it is embedded.
    auto embed = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"), rootPath,
                                                QStringLiteral("org.a11y.atspi.Socket"), QStringLiteral("Embed"));
    embed << QVariant::fromValue(ObjectReference{bus.baseService(), QDBusObjectPath(rootPath)});
    const auto embedded = bus.call(embed);
    if (embedded.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "not embedded: %s\n", qPrintable(embedded.errorMessage()));
        return 2;
    }

    // A handler replaces the file with a new one: it is compared, not watched, so a rename is seen too.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFile current(treeFile);
        if (!current.open(QIODevice::ReadOnly))
            return;
        const auto contents = current.readAll();
        if (contents != loaded && tree.load(contents))
            loaded = contents;
    });
    poll.start(50);
    report(QStringLiteral("shown %1").arg(QCoreApplication::applicationPid()));
    return application.exec();
}
