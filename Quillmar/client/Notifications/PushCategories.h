#pragma once

#include "Platform/NotificationCenter.h"

#include <QList>

// The three categories that push alerts name: "QUILLMAR_PUSH_REVIEW", "QUILLMAR_PUSH_APPROVAL" and
// "QUILLMAR_PUSH_QUESTION"; the same set on every call. The notification controller registers them with
// its own.
QList<NotificationCategory> pushNotificationCategories();
