#include "JsonRead.h"

#include <cstring>

namespace ShellExtUtils {

const Json::Value* jsonMember(const Json::Value& object, const char* key) {
    if (!object.isObject()) return nullptr;
    return object.find(key, key + strlen(key));
}

std::string jsonText(const Json::Value& object, const char* key) {
    const Json::Value* member = jsonMember(object, key);
    if (member == nullptr || member->isNull() || member->isArray() || member->isObject()) return "";
    return member->asString();
}

bool jsonBool(const Json::Value& object, const char* key) {
    const Json::Value* member = jsonMember(object, key);
    if (member == nullptr) return false;
    if (member->isBool()) return member->asBool();
    if (member->isNumeric()) return member->asDouble() != 0.0;
    return false;
}

bool jsonUInt(const Json::Value& value, unsigned* out) {
    if (value.isBool() || !value.isUInt()) return false;
    *out = value.asUInt();
    return true;
}

bool jsonOptionalUInt(const Json::Value& object, const char* key, unsigned* out) {
    const Json::Value* value = jsonMember(object, key);
    if (value == nullptr || value->isNull()) {
        *out = 0;
        return true;
    }
    return jsonUInt(*value, out);
}

bool jsonOptionalString(const Json::Value& object, const char* key, std::string* out) {
    const Json::Value* member = jsonMember(object, key);
    if (member == nullptr || member->isNull()) {
        out->clear();
        return true;
    }
    if (!member->isString()) return false;
    *out = member->asString();
    return true;
}

}  // namespace ShellExtUtils
