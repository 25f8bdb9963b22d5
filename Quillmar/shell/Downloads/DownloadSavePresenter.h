#pragma once

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

// The save panel for a fetched download. Its owner asks for it by setting its flag; the panel, a window of
// its own, starts in the remembered download folder, and a confirmed panel copies the file into place,
// remembers the folder and reports to the owner. A cancelled panel touches nothing and reports nothing.
class DownloadSavePresenter : public QObject
{
    Q_OBJECT

public:
    struct Binding
    {
        // The owner's flag: read when it changes, set back to false when the panel has ended.
        std::function<bool()> presented;
        std::function<void(bool)> setPresented;
        // The file to save; empty when there is none.
        std::function<QString()> source;
        // Called once for each confirmed panel: the saved location, or the failure's description.
        std::function<void(const QString &saved)> succeeded;
        std::function<void(const QString &description)> failed;
    };

    DownloadSavePresenter(Binding binding, QObject *parent = nullptr);
    ~DownloadSavePresenter() override;

    // The owner's flag changed.
    void presentedChanged();
    bool panelActive() const { return m_panelActive; }
    // The open panel, for its tests; none while closed.
    QFileDialog *panel() const { return m_panel; }

private:
    void finish(int result);
    void close();

    Binding m_binding;
    bool m_panelActive = false;
    QPointer<QFileDialog> m_panel;
    QString m_source;
};
