/*
 * Keeps a fixed table of embedded resources that registerResource appends to and findResource
 * searches in order of registration, comparing name and type without regard to ASCII case. Load
 * and lock hand back the found entry and its data, so a null from any step carries through as null
 * or size 0. Only the null module has entries.
 */
#include "platform/resource.h"

namespace xmplayer {

struct EmbeddedResource {
    const char* name;
    const char* type;
    const void* data;
    uint32_t size;
};

namespace {

// Room for every resource the program embeds; the player has one.
constexpr int maxResources = 16;

// Zero-initialised before any static initialiser runs, so registrations from other files' initialisers
// are safe whatever their order.
EmbeddedResource registry[maxResources];
int registeredCount = 0;

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal only when both strings end together: "wave" against "WAVES" matches four letters, then
// fails because the terminator meets 'S'.
bool sameName(const char* left, const char* right) {
    for (; *left && *right; ++left, ++right)
        if (asciiUpper(*left) != asciiUpper(*right)) return false;
    return *left == *right;
}

}  // namespace

bool registerResource(const char* name, const char* type, const void* data, uint32_t size) {
    // A full registry refuses the entry rather than overwriting one; with duplicate names the
    // earlier entry wins, since lookups scan from index 0.
    if (!name || !type || !data || registeredCount == maxResources) return false;
    registry[registeredCount++] = EmbeddedResource{name, type, data, size};
    return true;
}

const EmbeddedResource* findResource(ResourceModule* module, const char* name, const char* type) {
    // A non-null module has no entries here, so it finds nothing.
    if (module || !name || !type) return nullptr;
    for (int i = 0; i < registeredCount; ++i)
        if (sameName(registry[i].name, name) && sameName(registry[i].type, type)) return &registry[i];
    return nullptr;
}

const EmbeddedResource* loadResource(ResourceModule* module, const EmbeddedResource* resource) {
    return module ? nullptr : resource;
}

const void* lockResource(const EmbeddedResource* loaded) { return loaded ? loaded->data : nullptr; }

uint32_t sizeofResource(ResourceModule* module, const EmbeddedResource* resource) {
    return (module || !resource) ? 0 : resource->size;
}

}  // namespace xmplayer
