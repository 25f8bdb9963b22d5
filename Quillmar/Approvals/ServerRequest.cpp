#include "Approvals/ServerRequest.h"

#include "Core/Json.h"

QJsonValue ServerRequest::id() const
{
    return m_object.contains(u"id") ? m_object.value(u"id") : QJsonValue(QString());
}

QString ServerRequest::method() const
{
    return jsonString(m_object, u"method").value_or(QString());
}

QJsonObject ServerRequest::params() const
{
    return jsonObject(m_object, u"params").value_or(QJsonObject());
}

QString ServerRequest::thread() const
{
    return jsonString(params(), u"threadId").value_or(QString());
}
