#include "Queue/RequestRowID.h"

#include "Core/Json.h"

QString requestRowID(const QJsonObject &request)
{
    if (auto id = jsonString(request, u"id"); id && !id->isEmpty())
        return *id;
    return jsonString(request, u"label").value_or(QString());
}
