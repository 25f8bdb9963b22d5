#include "App/PrivacyInformation.h"

#include "App/ProductInfo.h"
#include "App/ScreenBar.h"
#include "App/ScreenText.h"
#include "App/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
QString joined(std::initializer_list<const char *> sentences)
{
    QStringList parts;
    for (const char *sentence : sentences)
        parts.append(QString::fromUtf8(sentence));
    return parts.join(QLatin1Char(' '));
}
} // namespace

PrivacyInformation::PrivacyInformation(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(580, 520);
    Theme::preferDark(this);
    Theme::useWindowBackground(this);

    auto *bar = new ScreenBar(tr("Privacy and connection"), this);
    bar->addDoneButton();

    auto *content = new QWidget;
    Theme::useWindowBackground(content);
    auto *column = new QWidget(content);
    column->setMaximumWidth(650);
    auto *parts = new QVBoxLayout(column);
    parts->setContentsMargins(20, 20, 20, 20);
    parts->setSpacing(18);

    QFont title = Theme::title2Font();
    title.setBold(true);
    parts->addWidget(ScreenText::label(tr("Your files, your host"), title, {}, column));
    const QStringList texts = paragraphs();
    const QStringList headings{tr("AI processing"), tr("Reports and permissions"), tr("Control and retention")};
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            parts->addWidget(ScreenText::label(headings.at(i - 1), ScreenText::headlineFont(), {}, column));
        auto *paragraph = ScreenText::paragraph(texts.at(i), QApplication::font(), column);
        paragraph->setObjectName(QStringLiteral("privacyParagraph"));
        parts->addWidget(paragraph);
    }
    for (const Link &link : links()) {
        auto *label = ScreenText::link(link.label, link.url, QApplication::font(), column);
        label->setObjectName(QStringLiteral("privacyLink"));
        parts->addWidget(label);
    }
    parts->addStretch(1);

    auto *leading = new QHBoxLayout(content);
    leading->setContentsMargins(0, 0, 0, 0);
    leading->addWidget(column, 1);
    leading->addStretch(0);

    auto *scroll = new QScrollArea(this);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    Theme::useWindowBackground(scroll->viewport());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(scroll, 1);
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
