#pragma once

#include "Platform/NetworkPathMonitor.h"

// A path monitor that reports what the test feeds it.
class FakeNetworkPathMonitor : public NetworkPathMonitor
{
    Q_OBJECT

public:
    using NetworkPathMonitor::NetworkPathMonitor;

    void start() override { ++starts; }
    NetworkPath currentPath() const override { return m_path; }

    void feed(const NetworkPath &path)
    {
        m_path = path;
        Q_EMIT pathChanged(path);
    }

    static NetworkPath usable(QList<NetworkPath::Interface> interfaces)
    {
        NetworkPath path;
        path.status = NetworkPath::Status::Satisfied;
        path.interfaces = std::move(interfaces);
        return path;
    }

    int starts = 0;

private:
    NetworkPath m_path;
};
