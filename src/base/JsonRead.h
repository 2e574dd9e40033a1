// Readers for JSON from outside (the client's replies and events). JsonCpp
// throws on a type mismatch; these never do. Thread: any; no state.
#pragma once

#include <json/value.h>

#include <string>

namespace ShellExtUtils {

// The member `key` of `object`, or null when `object` is not an object or has
// no such member.
const Json::Value* jsonMember(const Json::Value& object, const char* key);
// The text of a member: a string's contents, a number's or a boolean's JSON
// text (7 gives "7"); "" when absent, null, an array or an object.
std::string jsonText(const Json::Value& object, const char* key);
// A boolean member: true/false, a number (non-zero is true); false when
// absent, null, a string, an array or an object.
bool jsonBool(const Json::Value& object, const char* key);
// True, with *out set, when `value` is an integer (or an integral real) in
// 0..4294967295; false for booleans, strings, arrays, objects, negative,
// fractional and out-of-range numbers.
bool jsonUInt(const Json::Value& value, unsigned* out);
// A member that may be left out: absent and null read as 0 (or ""). False,
// *out untouched, when it is present but no unsigned 32-bit integer (no
// string).
bool jsonOptionalUInt(const Json::Value& object, const char* key, unsigned* out);
bool jsonOptionalString(const Json::Value& object, const char* key, std::string* out);

}  // namespace ShellExtUtils
