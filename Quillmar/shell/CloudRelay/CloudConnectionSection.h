#pragma once

#include "Kit/FormSection.h"

class CloudBridgeTransport;
class CloudConnectionModel;
class MessageLine;
class QLabel;
class QPushButton;
class QVBoxLayout;
class Remote;
class Toggle;

// The "Relay connection" section of one paired machine's connection settings: the consent to use the
// relay server, the search for bridges hosted on it, a row per host that connects the machine's client
// through it, and while the client uses the relay its status and the ways back.
class CloudConnectionSection : public FormSection
{
    Q_OBJECT

public:
    explicit CloudConnectionSection(Remote *remote, CloudBridgeTransport *transport = nullptr,
                                    QWidget *parent = nullptr);

    CloudConnectionModel *model() const { return m_model; }
    Toggle *consentSwitch() const { return m_consent; }
    QPushButton *searchButton() const { return m_search; }
    // The host rows, in the list's order.
    QList<QPushButton *> hostRows() const;
    QLabel *relayStatusLine() const { return m_status; }
    QPushButton *disconnectButton() const { return m_disconnect; }
    QPushButton *directButton() const { return m_direct; }
    MessageLine *messageLine() const { return m_message; }

private:
    QPushButton *hostRow(int row) const;
    void showHostRow(int row);
    // The rows follow the model's own row changes, one by one.
    void insertHostRows(int first, int last);
    void removeHostRows(int first, int last);
    void moveHostRows(int first, int last, int destination);
    void refresh();

    CloudConnectionModel *m_model;
    Toggle *m_consent;
    QPushButton *m_search;
    QWidget *m_hostList;
    QVBoxLayout *m_hostRows;
    QWidget *m_relayControls;
    QLabel *m_status;
    QPushButton *m_disconnect;
    QPushButton *m_direct;
    MessageLine *m_message;
};
