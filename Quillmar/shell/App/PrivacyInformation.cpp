#include "App/PrivacyInformation.h"

#include "App/ProductInfo.h"
#include "App/SecretStoreDescription.h"
#include "Kit/ScreenBar.h"
#include "Kit/Theme.h"
#include "Platform/AppPaths.h"
#include "Platform/SecretStore.h"

#include <QApplication>
#include <QLabel>

namespace {
QString joined(const QStringList &sentences)
{
    return sentences.join(QLatin1Char(' '));
}
} // namespace

PrivacyInformation::PrivacyInformation(QWidget *parent)
    : InfoSheet(tr("Privacy and connection"), {580, 520}, {680, 640}, parent)
{
    bar()->addDoneButton();
    setColumn({.maximumWidth = 650, .inset = 20, .spacing = 18, .centred = false});
    auto *column = columnWidget();

    QFont title = Theme::title2Font();
    title.setBold(true);
    addPart(Theme::label(tr("Your files, your host"), title, {}, column));
    const QStringList texts = paragraphs();
    const QStringList headings{tr("AI processing"), tr("Reports and permissions"), tr("Control and retention")};
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            addPart(Theme::label(headings.at(i - 1), Theme::headlineFont(), {}, column));
        auto *paragraph = Theme::paragraph(texts.at(i), QApplication::font(), column);
        paragraph->setObjectName(QStringLiteral("privacyParagraph"));
        addPart(paragraph);
    }
    for (const Link &link : links()) {
        auto *label = Theme::link(link.label, link.url, QApplication::font(), column);
        label->setObjectName(QStringLiteral("privacyLink"));
        addPart(label);
    }
}

QStringList PrivacyInformation::paragraphs()
{
    return paragraphs(SecretStore::shared().kind());
}

QStringList PrivacyInformation::paragraphs(const QString &secretStoreKind)
{
    // What this build really keeps and sends; the paths are the ones this process uses.
    const auto folder = [](const QString &base) { return AppPaths::shown(base + QStringLiteral("/Quillmar")); };
    return {
        joined(
            {QStringLiteral("Quillmar keeps the pairing token of each bridge you paired and, when you set one, "
                            "your relay server password as secrets. They are stored in %1.")
                 .arg(secretStoreDescription(secretStoreKind)),
             QStringLiteral("Settings and per-bridge caches are stored locally in %1, and files in %2 and %3.")
                 .arg(folder(AppPaths::config()), folder(AppPaths::applicationSupport()), folder(AppPaths::caches())),
             QStringLiteral("Your paired bridge stores chat/queue state, approvals and attachments on its computer."),
             QStringLiteral("Direct connections use Tailscale, or the loopback address for this computer\u2019s "
                            "own bridge."),
             QStringLiteral("If you use the relay, commands, replies, project paths and selected attachments are "
                            "stored on your relay server (or, without one, in a store on this computer) and "
                            "delivered to your own computer."),
             QStringLiteral("Quillmar reaches your relay server only over TLS that checks the server\u2019s name, "
                            "and each person\u2019s role sees only its own records."),
             QStringLiteral("Nothing goes to the developer."), QStringLiteral("No advertising service is included.")}),
        joined({QStringLiteral("Sending work through the bridge uses the host\u2019s existing Codex account."),
                QStringLiteral("Prompts, selected files and relevant task context may be sent to OpenAI for processing "
                               "under that account\u2019s settings and terms."),
                QStringLiteral("Review attached content and approvals before submitting.")}),
        joined({QStringLiteral("Live updates use the bridge connection."),
                QStringLiteral("This build posts no desktop notifications, sends no push notifications and forwards "
                               "no app reports."),
                QStringLiteral("Files are read only when you choose them."),
                QStringLiteral("No tracking is included.")}),
        joined({QStringLiteral("Disconnect to stop live updates."),
                QStringLiteral("Remove an extra machine profile to unpair it in this client."),
                QStringLiteral("Removing the app does not erase the host\u2019s project files or queued work."),
                QStringLiteral("Use the host\u2019s own storage and backups to manage retained files."),
                QStringLiteral("\u201cRemove this computer\u2019s relay data\u2026\u201d in the bridge controls "
                               "deletes the relay commands and replies of this computer\u2019s bridge."),
                QStringLiteral("Pairing tokens and the relay server password can remain in %1 after the app is "
                               "removed; protect your paired devices.")
                    .arg(secretStorePlace(secretStoreKind))}),
    };
}

QList<PrivacyInformation::Link> PrivacyInformation::links()
{
    return {
        {tr("Quillmar publisher privacy policy"), ProductInfo::publisherPrivacyPage()},
        {tr("Support: ") + ProductInfo::publisherSupportAddress(), ProductInfo::supportMail(false)},
        {tr("OpenAI privacy policy"), ProductInfo::openAIPrivacyPolicy()},
        {tr("Tailscale privacy policy"), ProductInfo::tailscalePrivacyPolicy()},
    };
}
