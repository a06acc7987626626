// Resource lookups on Windows: the resource section of a program image, through the system's own
// services. The handles are the system's, passed through as the opaque types of the interface.
#include "platform/resource.h"

#include <windows.h>

namespace xmplayer {

namespace {

HMODULE moduleHandle(ResourceModule* module) { return reinterpret_cast<HMODULE>(module); }

HRSRC foundHandle(const EmbeddedResource* resource) {
    return reinterpret_cast<HRSRC>(const_cast<EmbeddedResource*>(resource));
}

}  // namespace

// The resource compiler places the program's resources in its image; there is nothing to add at run time.
bool registerResource(const char*, const char*, const void*, uint32_t) { return false; }

const EmbeddedResource* findResource(ResourceModule* module, const char* name, const char* type) {
    if (!name || !type) return nullptr;
    return reinterpret_cast<const EmbeddedResource*>(FindResourceA(moduleHandle(module), name, type));
}

// A loaded resource is mapped with its image and needs no release.
const EmbeddedResource* loadResource(ResourceModule* module, const EmbeddedResource* resource) {
    if (!resource) return nullptr;
    return reinterpret_cast<const EmbeddedResource*>(LoadResource(moduleHandle(module), foundHandle(resource)));
}

const void* lockResource(const EmbeddedResource* loaded) {
    if (!loaded) return nullptr;
    return LockResource(reinterpret_cast<HGLOBAL>(const_cast<EmbeddedResource*>(loaded)));
}

uint32_t sizeofResource(ResourceModule* module, const EmbeddedResource* resource) {
    if (!resource) return 0;
    return SizeofResource(moduleHandle(module), foundHandle(resource));
}

}  // namespace xmplayer
