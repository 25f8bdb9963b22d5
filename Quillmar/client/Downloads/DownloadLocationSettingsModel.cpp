#include "Downloads/DownloadLocationSettingsModel.h"

#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "Downloads/DownloadFolderStore.h"

DownloadLocationSettingsModel::DownloadLocationSettingsModel(QObject *parent)
    : QObject(parent), m_current(DownloadFolderStore::load())
{}

void DownloadLocationSettingsModel::setChoosing(bool choosing)
{
    assignProperty(this, m_choosing, choosing, &DownloadLocationSettingsModel::choosingChanged);
}

void DownloadLocationSettingsModel::setCurrent(const std::optional<QString> &current)
{
    assignProperty(this, m_current, current, &DownloadLocationSettingsModel::currentChanged);
}

void DownloadLocationSettingsModel::setError(const QString &error)
{
    assignProperty(this, m_error, error, &DownloadLocationSettingsModel::errorChanged);
}

std::optional<QString> DownloadLocationSettingsModel::defaultFolder()
{
    return DownloadFolderStore::panelHistoryFolder(DownloadFolderStore::desktopApplicationDomain());
}

void DownloadLocationSettingsModel::folderChosen(const QString &folder)
{
    setChoosing(false);
    try {
        DownloadFolderStore::save(folder);
    } catch (const QuillmarError &error) {
        setError(error.localizedDescription());
        return;
    }
    setCurrent(folder);
    setError(QString());
}

void DownloadLocationSettingsModel::chooserFailed(const QString &description)
{
    setChoosing(false);
    setError(description);
}

void DownloadLocationSettingsModel::resetToDefault()
{
    DownloadFolderStore::forget();
    setCurrent(std::nullopt);
}
