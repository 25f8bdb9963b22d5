#pragma once

#include <QObject>
#include <QString>
#include <optional>

// The "Downloads on this device" setting: which folder the save panels for downloads start in. It reads
// the remembered folder once, when created, and changes it only through its own actions.
class DownloadLocationSettingsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool choosing READ choosing WRITE setChoosing NOTIFY choosingChanged)
    Q_PROPERTY(QString current READ currentPath NOTIFY currentChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit DownloadLocationSettingsModel(QObject *parent = nullptr);

    bool choosing() const { return m_choosing; }
    void setChoosing(bool choosing);
    const std::optional<QString> &current() const { return m_current; }
    QString currentPath() const { return m_current.value_or(QString()); }
    const QString &error() const { return m_error; }

    // The folder the panels fall back to while none is remembered; asked afresh each time.
    static std::optional<QString> defaultFolder();

    // The chooser's outcome: a folder, or the chooser's failure.
    void folderChosen(const QString &folder);
    void chooserFailed(const QString &description);
    // Forgets the remembered folder; an error line stays.
    void resetToDefault();

Q_SIGNALS:
    void choosingChanged();
    void currentChanged();
    void errorChanged();

private:
    void setCurrent(const std::optional<QString> &current);
    void setError(const QString &error);

    bool m_choosing = false;
    std::optional<QString> m_current;
    QString m_error;
};
