#include "IOSInstalls/PropertyList.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cstdlib>
#include <memory>
#include <plist/plist.h>

namespace PropertyList {

namespace {
constexpr qsizetype sizeLimit = 8 << 20;
constexpr int depthLimit = 32;

QString takeText(char *text)
{
    QString result = text ? QString::fromUtf8(text) : QString();
    std::free(text);
    return result;
}

std::optional<QJsonValue> convert(plist_t node, int depth)
{
    if (depth > depthLimit)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        QJsonObject object;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            const auto name = takeText(key);
            auto converted = convert(value, depth + 1);
            if (!converted) {
                std::free(iterator);
                return std::nullopt;
            }
            object.insert(name, *converted);
        }
        std::free(iterator);
        return object;
    }
    case PLIST_ARRAY: {
        QJsonArray array;
        const auto size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i) {
            auto converted = convert(plist_array_get_item(node, i), depth + 1);
            if (!converted)
                return std::nullopt;
            array.append(*converted);
        }
        return array;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        return QJsonValue(takeText(text));
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QJsonValue(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return QJsonValue(double(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QJsonValue(value);
    }
    default:
        return QJsonValue(QJsonValue::Null);
    }
}
} // namespace

std::optional<QJsonValue> parse(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > sizeLimit)
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root)
        return std::nullopt;
    std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    return convert(root, 0);
}

} // namespace PropertyList
