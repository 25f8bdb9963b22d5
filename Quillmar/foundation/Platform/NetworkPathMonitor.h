#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>

class QTimer;

// One network path as the operating system reports it.
struct NetworkPath
{
    enum class Status { Satisfied, Unsatisfied, RequiresConnection };

    struct Interface
    {
        QString name;
        int index = 0;
        bool operator==(const Interface &) const = default;
    };

    Status status = Status::Unsatisfied;
    bool isExpensive = false;
    bool isConstrained = false;
    QList<Interface> interfaces;

    bool operator==(const NetworkPath &) const = default;
};

// Reports the current network path and every change of it.
class NetworkPathMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts reporting: the current path is reported once soon after, then every change.
    virtual void start() = 0;
    virtual NetworkPath currentPath() const = 0;

Q_SIGNALS:
    void pathChanged(const NetworkPath &path);
};

// The system's path: reachability from QNetworkInformation, interfaces from QNetworkInterface.
class SystemNetworkPathMonitor : public NetworkPathMonitor
{
    Q_OBJECT

public:
    explicit SystemNetworkPathMonitor(QObject *parent = nullptr);
    ~SystemNetworkPathMonitor() override;

    void start() override;
    NetworkPath currentPath() const override;

    static constexpr std::chrono::milliseconds settleInterval{300};
    static constexpr std::chrono::seconds lookAgainInterval{5};

private:
    void readAnnouncements();
    void report();
    bool m_started = false;
    int m_announcements = -1;
    QTimer *m_settle = nullptr;
};
