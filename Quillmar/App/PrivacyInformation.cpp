#include "App/PrivacyInformation.h"

#include "App/ProductInfo.h"
#include "App/ScreenBar.h"
#include "App/Theme.h"

#include <QApplication>
#include <QLabel>

namespace {
QString joined(std::initializer_list<const char *> sentences)
{
    QStringList parts;
    for (const char *sentence : sentences)
        parts.append(QString::fromUtf8(sentence));
    return parts.join(QLatin1Char(' '));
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
    return {
        joined({"Quillmar stores pairing credentials in this device\u2019s Keychain.",
                "Drafts, cached history, queued requests and selected attachments are stored locally.",
                "Your paired bridge stores chat/queue state, approvals, attachments and app reports on its Mac.",
                "Direct connections use Tailscale.",
                "If you enable iCloud, commands, replies, project paths and selected attachments are stored in your "
                "private iCloud database and delivered to your own Mac.",
                "Devices must use the same iCloud account.",
                "The developer cannot read your private CloudKit database.", "No advertising service is included."}),
        joined({"Sending work through the bridge uses the host\u2019s existing Codex account.",
                "Prompts, selected files and relevant task context may be sent to OpenAI for processing under that "
                "account\u2019s settings and terms.",
                "Review attached content and approvals before submitting.",
                "Browser control sends input to the host\u2019s focused desktop window."}),
        joined({"Supported apps can send crash/bug reports to your bridge and a project review chat you choose.",
                "Redaction is best effort.", "Live local alerts use the bridge connection.",
                "Optional background notifications use Apple APNs through your primary Mac, which stores the device "
                "token and event identities.",
                "Question text is included only if enabled.",
                "Project files, commands and logs are not sent through APNs.",
                "Camera and selected-file/photo access are requested only for those features.",
                "No tracking is included."}),
        joined({"Disconnect to stop live updates.", "Remove an extra machine profile to unpair it in this client.",
                "Removing the app does not erase the host\u2019s project files or queued work.",
                "Use Queue to remove unsent work and the host\u2019s own storage/backups to manage retained files.",
                "Keychain credentials can remain after app deletion; protect your paired devices.",
                "Turning off AI/data consent stops new Store-client requests, but does not cancel work already "
                "running on the host."}),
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
