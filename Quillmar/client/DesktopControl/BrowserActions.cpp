#include "DesktopControl/BrowserActions.h"

#include "Core/Json.h"
#include "DesktopControl/ElementAccess.h"
#include "DesktopControl/HelperMode.h"

#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <QUrl>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
const QString role = QStringLiteral("AXRole");
const QString subrole = QStringLiteral("AXSubrole");
const QString urlAttribute = QStringLiteral("AXURL");
const QString value = QStringLiteral("AXValue");
const QString focused = QStringLiteral("AXFocused");
const QString press = QStringLiteral("AXPress");
const QStringList chatViewRoles = {QStringLiteral("AXWindow"), QStringLiteral("AXWebArea")};
constexpr auto messagingTimeout = 200ms;
constexpr auto passPause = 250ms;

bool validThreadId(const std::optional<QString> &threadId)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,200}$"));
    return threadId && pattern.match(*threadId).hasMatch();
}

std::optional<QString> contentsFolder(const DesktopApplication &application)
{
    if (application.contentsPath.isEmpty())
        return std::nullopt;
    return application.contentsPath;
}

// The scheme exactly as written, before any normalising.
QString writtenScheme(const QString &address)
{
    const auto colon = address.indexOf(QLatin1Char(':'));
    return colon > 0 ? address.left(colon) : QString();
}

// A web address with a host and no credentials; `exactHttps` asks for "https" written in lower case.
bool isPlainWebAddress(const QString &address, bool exactHttps)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const auto scheme = writtenScheme(address);
    if (exactHttps ? scheme != QLatin1String("https")
                   : scheme.toLower() != QLatin1String("http") && scheme.toLower() != QLatin1String("https"))
        return false;
    return !url.host().isEmpty() && url.userName().isEmpty() && url.password().isEmpty();
}

bool isChatView(DesktopSystem &system, const AccessibleElement &element, const QString &threadId,
                const std::optional<QString> &folder)
{
    return chatViewRoles.contains(DesktopControl::stringAttribute(system, element, role)) &&
           isThreadLink(DesktopControl::stringAttribute(system, element, urlAttribute), threadId, folder);
}

bool frontmostIs(DesktopSystem &system, qint64 pid)
{
    const auto front = system.frontmostPid();
    return front && *front == pid;
}

QList<AccessibleElement> matching(const QList<AccessibleElement> &elements,
                                  const std::function<bool(const AccessibleElement &)> &test)
{
    QList<AccessibleElement> found;
    for (const auto &element : elements) {
        if (test(element))
            found << element;
    }
    return found;
}

QString labelText(DesktopSystem &system, const AccessibleElement &element, const QStringList &names)
{
    QStringList parts;
    for (const auto &name : names)
        parts << DesktopControl::stringAttribute(system, element, name);
    return parts.join(QLatin1Char(' ')).toLower();
}
} // namespace

namespace DesktopControl {

QJsonObject openProjectBrowser(const QJsonObject &request, DesktopSystem &system)
{
    const auto threadId = jsonString(request, u"threadId");
    if (!validThreadId(threadId))
        throw error(QStringLiteral("Choose a project chat before opening its browser."));
    if (!system.accessibilityTrusted())
        throw error(QStringLiteral("Enable Quillmar desktop control on the hosting computer to open the project browser."));

    const bool browserButton = jsonString(request, u"action") == QStringLiteral("browser-open");
    QString address;
    bool newTabPending = false;
    Clock::time_point deadline;
    if (browserButton) {
        const QUrl link(QStringLiteral("codex://threads/") + *threadId, QUrl::StrictMode);
        if (!link.isValid() || !system.openLink(link))
            throw error(QStringLiteral("ChatGPT could not open this project chat on the hosting computer."));
        deadline = system.now() + 8s;
    } else {
        const auto url = jsonString(request, u"url");
        if (!url || url->toUtf8().size() > 8000 || !isPlainWebAddress(*url, false))
            throw error(QStringLiteral("Enter an http:// or https:// website address without embedded credentials."));
        address = *url;
        newTabPending = request.value(QStringLiteral("newTab")).toBool(false);
        deadline = system.now() + 5s;
    }

    for (;;) {
        if (system.now() >= deadline)
            throw error(browserButton
                            ? QStringLiteral("ChatGPT opened the chat, but Quillmar could not verify its Browser button. "
                                             "Open the project’s Browser tab on the computer, then refresh the live view.")
                            : QStringLiteral("Quillmar could not verify this project’s browser address bar. Use the live "
                                             "view to click its address bar, type the URL, then press Return."));
        const auto application = system.desktopApplication();
        std::optional<AccessibleElement> window;
        if (application) {
            system.setMessagingTimeout(messagingTimeout);
            window = system.focusedWindow(application->pid);
        }
        if (window) {
            const AnsweredCalls answered(system);
            const auto folder = contentsFolder(*application);
            bool complete = false;
            const auto elements = trustedElements(system, *window, deadline, &complete);
            const bool chatShown = std::any_of(elements.begin(), elements.end(), [&](const auto &element) {
                return isChatView(system, element, *threadId, folder);
            });
            QList<AccessibleElement> buttons;
            QList<AccessibleElement> controls;
            if (chatShown && newTabPending)
                buttons = matching(elements, [&](const auto &element) { return isNewTabButton(system, element); });
            else if (chatShown)
                controls = matching(elements, [&](const auto &element) {
                    return isBrowserControl(system, element, browserButton);
                });
            if (!answered.all() || !complete) {
                // Some of the window went unread or unwalked; look again rather than count what was seen.
            } else if (chatShown && newTabPending) {
                if (buttons.size() != 1)
                    throw error(QStringLiteral("This project’s New browser tab button could not be verified. No URL "
                                               "was opened; open a new browser tab on the computer first."));
                const auto tabFailed = QStringLiteral("The new browser tab could not be opened. No URL was sent.");
                system.activate(application->pid);
                if (!frontmostIs(system, application->pid) || !system.perform(buttons.first(), press))
                    throw error(tabFailed);
                system.pause(350ms);
                newTabPending = false;
                continue;
            } else if (controls.size() == 1) {
                const auto &control = controls.first();
                system.activate(application->pid);
                if (!frontmostIs(system, application->pid))
                    throw error(QStringLiteral("ChatGPT could not be focused. No browser input was sent."));
                if (browserButton) {
                    if (!system.perform(control, press))
                        throw error(QStringLiteral("ChatGPT’s browser button could not be pressed."));
                    return {{QStringLiteral("ok"), true}};
                }
                const auto unverified =
                    error(QStringLiteral("The browser address bar could not be verified. No URL was submitted."));
                if (!system.setAttribute(control, focused, true))
                    throw unverified;
                const auto focus = system.focusedElement(application->pid);
                if (!focus || !(*focus == control))
                    throw unverified;
                if (!system.setAttribute(control, value, address))
                    throw unverified;
                if (stringAttribute(system, control, value) != address)
                    throw unverified;
                if (!frontmostIs(system, application->pid))
                    throw error(QStringLiteral("Focus changed. The URL was not submitted."));
                system.pressKey(DesktopSystem::Key::Return);
                return {{QStringLiteral("ok"), true}};
            }
        }
        system.pause(passPause);
    }
}

QJsonObject fillLogin(const QJsonObject &request, DesktopSystem &system)
{
    if (!system.accessibilityTrusted())
        throw error(QStringLiteral("Enter an HTTPS website, username and password. Enable host desktop control."));
    const auto url = jsonString(request, u"url");
    const auto username = jsonString(request, u"username");
    const auto password = jsonString(request, u"password");
    const auto within = [](const std::optional<QString> &text, qsizetype most) {
        const auto size = text ? text->toUtf8().size() : 0;
        return size >= 1 && size <= most;
    };
    if (!url || !isPlainWebAddress(*url, true) || !within(username, 2000) || !within(password, 8000))
        throw error(QStringLiteral("Enter an HTTPS website, username and password. Enable host desktop control."));

    const auto unfocused = QStringLiteral("Refresh and focus the ChatGPT browser before filling credentials.");
    const auto application = system.desktopApplication();
    if (!application || !frontmostIs(system, application->pid))
        throw error(unfocused);
    system.setMessagingTimeout(messagingTimeout);
    const auto window = system.focusedWindow(application->pid);
    if (!window)
        throw error(QStringLiteral("The browser window cannot be verified. Credentials were not filled."));
    const auto deadline = system.now() + 4s;
    qsizetype counted = 0;
    const auto sameOrigin = [&](const AccessibleElement &element) {
        return isSameHTTPSOrigin(stringAttribute(system, element, urlAttribute), *url);
    };
    const auto pushChildren = [&](QList<AccessibleElement> &stack, const AccessibleElement &element) {
        const auto below = system.attribute(element, QStringLiteral("AXChildren"));
        if (below.canConvert<QList<AccessibleElement>>())
            stack.append(below.value<QList<AccessibleElement>>());
    };

    // The page: exactly one web area of the confirmed origin, found by a walk that ran to its end.
    const AnsweredCalls answered(system);
    QList<AccessibleElement> pages;
    QList<AccessibleElement> stack{*window};
    while (!stack.isEmpty()) {
        if (counted >= 12000 || system.now() >= deadline)
            break;
        const auto element = stack.takeLast();
        if (stringAttribute(system, element, role) == QLatin1String("AXWebArea") && sameOrigin(element))
            pages << element;
        else
            pushChildren(stack, element);
        ++counted;
    }
    if (!stack.isEmpty() || system.now() >= deadline || pages.size() != 1 || !answered.all())
        throw error(QStringLiteral("The host browser’s actual HTTPS page address could not be matched to the address "
                                   "shown in Quillmar. Credentials were not filled. Check the website on the computer."));
    const auto page = pages.first();

    // The fields: one empty user name and one password field of this page, leaving frames of other sites out.
    static const QStringList labels = {QStringLiteral("AXTitle"), QStringLiteral("AXDescription"),
                                       QStringLiteral("AXHelp"), QStringLiteral("AXPlaceholderValue")};
    static const QStringList loginWords = {QStringLiteral("username"), QStringLiteral("user name"),
                                           QStringLiteral("email"), QStringLiteral("e-mail")};
    QList<AccessibleElement> users;
    QList<AccessibleElement> passwords;
    stack = {page};
    while (!stack.isEmpty()) {
        if (counted >= 20000 || system.now() >= deadline)
            break;
        const auto element = stack.takeLast();
        const auto elementRole = stringAttribute(system, element, role);
        const auto elementSubrole = stringAttribute(system, element, subrole);
        ++counted;
        if (elementRole == QLatin1String("AXWebArea") && !(element == page) && !sameOrigin(element))
            continue;
        if (elementSubrole == QLatin1String("AXSecureTextField") || elementRole == QLatin1String("AXSecureTextField")) {
            passwords << element;
        } else if (elementRole == QLatin1String("AXTextField")) {
            const auto label = labelText(system, element, labels);
            if (std::any_of(loginWords.begin(), loginWords.end(), [&](const auto &word) { return label.contains(word); }))
                users << element;
        }
        pushChildren(stack, element);
    }
    const auto unidentified = QStringLiteral("This page’s login fields cannot be identified safely. Credentials were "
                                             "not filled; use the browser’s own login controls.");
    if (system.now() >= deadline || !stack.isEmpty() || users.size() != 1 || passwords.size() != 1 || !answered.all())
        throw error(unidentified);
    if (!sameOrigin(page) || !frontmostIs(system, application->pid))
        throw error(unidentified);
    if (!stringAttribute(system, users.first(), value).isEmpty() ||
        !stringAttribute(system, passwords.first(), value).isEmpty())
        throw error(QStringLiteral("The login fields already contain text. It was preserved. Clear them on the "
                                   "webpage before filling."));

    const auto refused =
        error(QStringLiteral("The page did not accept both login fields. Review it before trying again; no Return was sent."));
    const auto windowNow = system.focusedWindow(application->pid);
    if (!windowNow || !(*windowNow == *window))
        throw refused;
    if (!system.setAttribute(users.first(), value, *username))
        throw refused;
    if (!sameOrigin(page))
        throw refused;
    if (!system.setAttribute(passwords.first(), value, *password))
        throw refused;
    system.setAttribute(passwords.first(), focused, true);
    return {{QStringLiteral("ok"), true}};
}

QList<AccessibleElement> children(DesktopSystem &system, const AccessibleElement &element, Clock::time_point deadline,
                                  bool *complete)
{
    return walkElements(system, element, 10000, deadline, {}, complete);
}

bool isComposerField(DesktopSystem &system, const AccessibleElement &element)
{
    if (stringAttribute(system, element, role) != QLatin1String("AXTextArea"))
        return false;
    static const QStringList names = {QStringLiteral("AXTitle"), QStringLiteral("AXDescription"),
                                      QStringLiteral("AXHelp"), QStringLiteral("AXIdentifier")};
    static const QStringList words = {QStringLiteral("composer"), QStringLiteral("message"), QStringLiteral("prompt"),
                                      QStringLiteral("ask")};
    const auto label = labelText(system, element, names);
    return std::any_of(words.begin(), words.end(), [&](const auto &word) { return label.contains(word); });
}

bool isSendButton(DesktopSystem &system, const AccessibleElement &element)
{
    if (stringAttribute(system, element, role) != QLatin1String("AXButton"))
        return false;
    const auto enabled = system.attribute(element, QStringLiteral("AXEnabled"));
    if (!((enabled.typeId() == QMetaType::Bool || enabled.typeId() == QMetaType::Int) && enabled.toBool()))
        return false;
    static const QStringList words = {QStringLiteral("send"), QStringLiteral("send message"),
                                      QStringLiteral("send prompt"), QStringLiteral("submit")};
    for (const auto &name : {QStringLiteral("AXTitle"), QStringLiteral("AXDescription"), QStringLiteral("AXHelp")}) {
        if (words.contains(stringAttribute(system, element, name).trimmed().toLower()))
            return true;
    }
    return false;
}

namespace {
QJsonObject handoffReply(int row)
{
    struct Row
    {
        bool sent;
        bool draft;
        const char16_t *message;
    };
    static const Row rows[] = {
        {false, false,
         u"ChatGPT could not open the chat link. Open the chat on the host computer and send the reviewed resume command."},
        {false, false,
         u"ChatGPT opened. Enable Quillmar desktop control to attempt automatic sending, or send the resume command "
         u"manually."},
        {false, false,
         u"ChatGPT opened, but its active chat could not be verified. No command was sent. Paste the reviewed resume "
         u"command into the intended chat and press Send."},
        {false, false,
         u"ChatGPT has an existing draft. It was preserved. Review that draft and send the handoff command manually."},
        {false, false,
         u"The intended chat is open, but its composer could not be filled reliably. Send the resume command manually."},
        {false, true, u"Resume command is prepared, but composer focus was not verified. Press Send manually."},
        {false, true,
         u"Resume command is prepared in ChatGPT. Press Send on the host computer; Quillmar will monitor completion."},
        {false, true, u"Focus changed. No command was sent. Review the prepared command in ChatGPT and press Send."},
        {false, true, u"ChatGPT’s Send action was unavailable. Send the prepared command manually."},
        {true, false, u"Resume command sent to the verified ChatGPT chat."},
    };
    const auto &chosen = rows[row - 1];
    QJsonObject reply{{QStringLiteral("sent"), chosen.sent},
                      {QStringLiteral("manual"), !chosen.sent},
                      {QStringLiteral("message"), QString::fromUtf16(chosen.message)}};
    if (chosen.draft)
        reply.insert(QStringLiteral("draftPrepared"), true);
    return reply;
}
} // namespace

QJsonObject handoffTask(const QJsonObject &request, DesktopSystem &system)
{
    const auto threadId = jsonString(request, u"threadId");
    const auto command = jsonString(request, u"command");
    if (!validThreadId(threadId) || !command || command->trimmed().isEmpty() || command->toUtf8().size() > 16000)
        throw error(QStringLiteral("Choose a chat and a resume command of at most 16 KB."));
    const QUrl link(QStringLiteral("codex://threads/") + *threadId, QUrl::StrictMode);
    if (!link.isValid())
        throw error(QStringLiteral("Invalid desktop chat link."));

    if (!system.openLink(link)) {
        // No handler for the chat link: the terminal interface of the same agent resumes the chat with the
        // command as its first message. "--" keeps both from reading as options. No control is read here,
        // so the owner's opt-in is all it needs.
        if (!system.optedIn())
            return handoffReply(2);
        const auto pid =
            system.startInTerminal(QStringLiteral("codex"), {QStringLiteral("resume"), QStringLiteral("--"), *threadId, *command});
        if (!pid)
            return handoffReply(1);
        system.pause(2s);
        return handoffReply(system.processAlive(*pid) ? 10 : 3);
    }
    if (!system.accessibilityTrusted())
        return handoffReply(2);

    const auto deadline = system.now() + 8s;
    for (;;) {
        if (system.now() >= deadline)
            return handoffReply(3);
        const auto application = system.desktopApplication();
        if (!application) {
            system.pause(passPause);
            continue;
        }
        system.setMessagingTimeout(messagingTimeout);
        const auto windows = system.accessibleWindows(application->pid).value_or(QList<AccessibleElement>());
        const auto focusedWindow = system.focusedWindow(application->pid);
        const auto folder = contentsFolder(*application);
        const auto budget = [&] { return std::min(system.now() + 1s, deadline); };
        for (const auto &window : windows) {
            if (!focusedWindow || !(window == *focusedWindow))
                continue;
            const auto views = matching(children(system, window, budget()), [&](const auto &element) {
                return isChatView(system, element, *threadId, folder);
            });
            for (const auto &view : views) {
                const AnsweredCalls answered(system);
                bool complete = false;
                const auto walk = children(system, view, budget(), &complete);
                if (!complete)
                    continue; // a sheet or a second composer may lie in the part not walked
                const bool covered = std::any_of(walk.begin(), walk.end(), [&](const auto &element) {
                    return stringAttribute(system, element, role) == QLatin1String("AXSheet") ||
                           stringAttribute(system, element, subrole) == QLatin1String("AXDialog");
                });
                if (covered)
                    continue;
                const auto composers =
                    matching(walk, [&](const auto &element) { return isComposerField(system, element); });
                if (composers.size() != 1 || !answered.all())
                    continue;
                const auto &composer = composers.first();
                if (!isBlankOrEqual(stringAttribute(system, composer, value), *command))
                    return handoffReply(4);
                if (!system.setAttribute(composer, value, *command) ||
                    stringAttribute(system, composer, value) != *command)
                    return handoffReply(5);
                if (!system.setAttribute(composer, focused, true))
                    return handoffReply(6);
                const auto focus = system.focusedElement(application->pid);
                if (!focus || !(*focus == composer))
                    return handoffReply(6);
                const auto sendButtons =
                    matching(walk, [&](const auto &element) { return isSendButton(system, element); });
                if (sendButtons.size() != 1 || !answered.all() || !isChatView(system, view, *threadId, folder) ||
                    stringAttribute(system, composer, value) != *command)
                    return handoffReply(7);
                if (!frontmostIs(system, application->pid))
                    return handoffReply(8);
                if (!system.perform(sendButtons.first(), press))
                    return handoffReply(9);
                return handoffReply(10);
            }
        }
        system.pause(passPause);
    }
}

} // namespace DesktopControl

bool isSameHTTPSOrigin(const QString &page, const QString &requested)
{
    const QUrl first(page, QUrl::StrictMode);
    const QUrl second(requested, QUrl::StrictMode);
    if (!first.isValid() || !second.isValid())
        return false;
    if (writtenScheme(page).toLower() != QLatin1String("https") ||
        writtenScheme(requested).toLower() != QLatin1String("https"))
        return false;
    if (first.host().isEmpty() || first.host().toLower() != second.host().toLower())
        return false;
    if (!first.userName().isEmpty() || !first.password().isEmpty() || !second.userName().isEmpty() ||
        !second.password().isEmpty())
        return false;
    return first.port(443) == second.port(443);
}

bool isBlankOrEqual(const QString &text, const QString &expected)
{
    return text.trimmed().isEmpty() || text == expected;
}
