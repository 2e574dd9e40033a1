#include "Settings.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

bool readSettingsList(const std::string& schema, const std::string& key,
                      std::vector<std::string>* out, std::string* why) {
    out->clear();
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();  // not owned
    if (source == nullptr) {
        *why = "no GSettings schema is installed";
        return false;
    }
    g_autoptr(GSettingsSchema) found =
        g_settings_schema_source_lookup(source, schema.c_str(), TRUE);
    if (found == nullptr) {
        *why = "the schema " + schema + " is not installed";
        return false;
    }
    if (!g_settings_schema_has_key(found, key.c_str())) {
        *why = "the schema " + schema + " has no key " + key;
        return false;
    }
    g_autoptr(GSettingsSchemaKey) schemaKey = g_settings_schema_get_key(found, key.c_str());
    if (!g_variant_type_equal(g_settings_schema_key_get_value_type(schemaKey),
                              G_VARIANT_TYPE_STRING_ARRAY)) {
        *why = "the key " + schema + " " + key + " is not a list of strings";
        return false;
    }
    g_autoptr(GSettings) settings = g_settings_new_full(found, nullptr, nullptr);
    g_auto(GStrv) values = g_settings_get_strv(settings, key.c_str());
    for (char** value = values; value != nullptr && *value != nullptr; ++value) {
        out->emplace_back(*value);
    }
    return true;
}

std::string settingsBackendName() {
    GSettingsBackend* backend = g_settings_backend_get_default();  // transfer full
    std::string name = backend ? G_OBJECT_TYPE_NAME(backend) : "";
    if (backend) g_object_unref(backend);
    // GDConfSettingsBackend, GKeyfileSettingsBackend, GMemorySettingsBackend
    for (const char* known : {"DConf", "Keyfile", "Memory", "Null"}) {
        if (name.find(known) != std::string::npos) {
            std::string lower = known;
            for (char& c : lower) c = static_cast<char>(tolower(c));
            return lower;
        }
    }
    return name;
}
