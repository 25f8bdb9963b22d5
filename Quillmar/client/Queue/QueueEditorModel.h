#pragma once

#include "Queue/QueuedRequest.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class BridgeClient;

// The editor of one queued request: the request as the client holds it now, the draft every keystroke
// updates, and the save and cancel that end the edit, with the rules of when each may be used.
class QueueEditorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)

public:
    QueueEditorModel(BridgeClient &client, const QString &requestID, QObject *parent = nullptr);

    const QString &requestID() const { return m_requestID; }
    // Looked up afresh each time: the request may change or leave the queue while the editor is open.
    std::optional<QueuedRequest> request() const;
    // The edit was saved and waits for the bridge to confirm it: its text is locked.
    bool showsSavedEdit() const;
    // The locked text of a saved edit, or the draft the text field shows.
    QString shownText() const;
    // "Close" for a saved edit, which closing leaves waiting; "Cancel" otherwise.
    QString cancelTitle() const;
    bool cancelEnabled() const { return !m_saving; }

    bool saving() const { return m_saving; }
    const QString &error() const { return m_error; }
    bool canSave() const { return m_canSave; }
    static bool canSave(bool connected, bool saving, const std::optional<QueuedRequest> &request);

    // The text field's whole text after a change; kept on this device at once.
    void updateDraft(const QString &text);
    // Sends the draft; saved() follows a success, the error line a failure.
    void save();
    // Ends the edit and resumes the request, unless it shows a saved edit, which stays waiting.
    void cancel();

Q_SIGNALS:
    // The request changed, or left the queue.
    void requestChanged();
    void savingChanged();
    void errorChanged();
    void canSaveChanged();
    void saved();

private:
    void setSaving(bool saving);
    void setError(const QString &error);
    void refreshCanSave();

    QPointer<BridgeClient> m_client;
    QString m_requestID;
    bool m_saving = false;
    QString m_error;
    bool m_canSave = false;
};
