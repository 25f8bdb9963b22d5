#pragma once

#include <QList>
#include <QSignalSpy>
#include <memory>

class QObject;
class Remote;

// Counts every change signal ("...Changed") of some objects: a client and its parts when it is given
// a client, so that a test can say that nothing of it changed.
class ChangeSpy
{
public:
    explicit ChangeSpy(const QList<QObject *> &objects);
    explicit ChangeSpy(Remote &remote);

    qsizetype count() const;
    // "Class::signal" of each signal that fired, for a failure message.
    QStringList fired() const;

private:
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};
