#pragma once

#include <QJsonObject>
#include <QString>

// The row identity of a request object that a bridge lists (a forwarded project request, a pending
// request): its "id" text when present and not empty, else its "label" text, else the empty text.
QString requestRowID(const QJsonObject &request);
