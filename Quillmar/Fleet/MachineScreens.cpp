#include "Fleet/MachineScreens.h"

#include "App/Placeholder.h"

#include <QHash>

namespace {
QHash<QString, MachineScreens::Factory> &factories()
{
    static QHash<QString, MachineScreens::Factory> registered;
    return registered;
}

// What each screen will show, for the placeholder that stands in until its subsystem registers it.
QString placeholderSentence(const QString &name)
{
    static const QHash<QString, QString> sentences = {
        {QStringLiteral("UsageView"),
         QStringLiteral("The account usage and usage limits of this machine will be shown here.")},
        {QStringLiteral("DownloadsView"),
         QStringLiteral("The build artifacts and source archives of this machine will be offered here.")},
        {QStringLiteral("AppReportMailbox"),
         QStringLiteral("The app reports that this machine has received will be listed here.")},
        {QStringLiteral("BrowserView"),
         QStringLiteral("The live view of this machine\u2019s window and its ChatGPT browser will be shown here.")},
        {QStringLiteral("CloudConnectionSection"),
         QStringLiteral("The connection through your private iCloud will be set up here.")},
        {QStringLiteral("ApplicationApprovalControl"),
         QStringLiteral("The saved application approval of this machine\u2019s bridge will be managed here.")},
        {QStringLiteral("ProjectLocationSettings"),
         QStringLiteral("The project and download folders of this machine will be chosen here.")},
        {QStringLiteral("RequestDiagnosticsView"),
         QStringLiteral("The requests this machine\u2019s bridge could not handle will be listed here.")},
        {QStringLiteral("TransferHistoryView"),
         QStringLiteral("The project transfers of this machine will be listed here.")},
        {QStringLiteral("PushSettingsView"),
         QStringLiteral("Background push and the primary bridge will be set up here.")},
    };
    return sentences.value(name, QStringLiteral("This screen will be shown here."));
}
} // namespace

namespace MachineScreens {

void registerScreen(const QString &name, Factory factory)
{
    if (factory)
        factories().insert(name, std::move(factory));
    else
        factories().remove(name);
}

bool isRegistered(const QString &name)
{
    return factories().contains(name);
}

QWidget *create(const QString &name, BridgeFleet *fleet, Remote *remote, QWidget *parent)
{
    if (const auto factory = factories().value(name))
        return factory(fleet, remote, parent);
    auto *placeholder = new Placeholder(placeholderSentence(name), QString(), parent);
    placeholder->setObjectName(name);
    return placeholder;
}

} // namespace MachineScreens
