#pragma once

// A notification centre in the test process: access and lock state as the test sets them, every added,
// removed and category set recorded, and responses sent as the user would.

#include "Core/Async.h"
#include "Core/QuillmarError.h"
#include "Platform/NotificationCenter.h"

#include <QList>
#include <QStringList>
#include <memory>

class FakeNotificationCenter : public NotificationCenter
{
    Q_OBJECT

public:
    struct Added
    {
        QString identifier;
        NotificationContent content;
        int delaySeconds = 0;
    };

    NotificationAccessReading access{2, true};
    // Access after the settings were opened (the user changed it there); unchanged when absent.
    std::optional<NotificationAccessReading> accessAfterSettings;
    bool opensSettings = true;
    bool locked = false;
    // Refuses every add with this description.
    std::optional<QString> refusal;
    // While set, adds wait until release().
    std::shared_ptr<AsyncEvent> gate;

    QList<Added> added;
    QStringList removed;
    QList<NotificationCategory> categorySet;
    int categoryRegistrations = 0;
    int settingsOpened = 0;

    QCoro::Task<NotificationAccessReading> reading() override { co_return access; }

    QCoro::Task<void> add(QString identifier, NotificationContent content, int delaySeconds) override
    {
        if (const auto held = gate)
            co_await *held;
        if (refusal)
            throw QuillmarError(QStringLiteral("Notifications"), 1, *refusal);
        added.append({identifier, content, delaySeconds});
    }

    void release()
    {
        if (const auto held = std::exchange(gate, nullptr))
            held->fire();
    }

    void remove(const QStringList &identifiers) override { removed.append(identifiers); }
    void setCategories(const QList<NotificationCategory> &categories) override
    {
        categorySet = categories;
        ++categoryRegistrations;
    }
    QList<NotificationCategory> categories() const override { return categorySet; }

    QCoro::Task<bool> openSettings() override
    {
        ++settingsOpened;
        if (opensSettings && accessAfterSettings)
            access = *accessAfterSettings;
        co_return opensSettings;
    }

    QCoro::Task<bool> screenLocked() override { co_return locked; }

    QStringList addedIdentifiers() const
    {
        QStringList identifiers;
        for (const auto &notice : added)
            identifiers.append(notice.identifier);
        return identifiers;
    }

    const Added *find(const QString &identifier) const
    {
        for (auto it = added.crbegin(); it != added.crend(); ++it) {
            if (it->identifier == identifier)
                return &*it;
        }
        return nullptr;
    }

    // The user acts on a posted notice.
    void respond(const QString &identifier, const QString &action, std::optional<QString> text = std::nullopt)
    {
        const auto *notice = find(identifier);
        Q_EMIT responded({identifier, notice ? notice->content.userInfo : QJsonObject(), action, std::move(text), {}});
    }
};
