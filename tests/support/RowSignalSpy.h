#pragma once

#include <QAbstractItemModel>
#include <QSignalSpy>
#include <QStringList>

// Counts the row signals of an item model, so that a test can say how one change reached its rows.
class RowSignalSpy
{
public:
    explicit RowSignalSpy(const QAbstractItemModel &model)
        : inserted(&model, &QAbstractItemModel::rowsInserted), removed(&model, &QAbstractItemModel::rowsRemoved),
          changed(&model, &QAbstractItemModel::dataChanged), moved(&model, &QAbstractItemModel::rowsMoved),
          reset(&model, &QAbstractItemModel::modelReset), layout(&model, &QAbstractItemModel::layoutChanged)
    {}

    // The signals that fired, with their counts ("inserted 1, moved 1"); empty when none did.
    QString counts() const
    {
        QStringList fired;
        const std::pair<const char *, const QSignalSpy *> spies[] = {{"inserted", &inserted}, {"removed", &removed},
                                                                     {"changed", &changed},   {"moved", &moved},
                                                                     {"reset", &reset},       {"layout", &layout}};
        for (const auto &[name, spy] : spies) {
            if (!spy->isEmpty())
                fired.append(QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(spy->count()));
        }
        return fired.join(QStringLiteral(", "));
    }

    QSignalSpy inserted;
    QSignalSpy removed;
    QSignalSpy changed;
    QSignalSpy moved;
    QSignalSpy reset;
    QSignalSpy layout;
};
