// Read-only data embedded in the program image, found by name and type.
//
// The lookups follow the four-step pattern of a resource section: find the entry, load it, lock it for a
// pointer, ask its size. On platforms without resource sections the embedded data registers itself here
// at start-up (see registerResource); the lookups then search that registry. A missing resource gives a
// null handle, a null pointer and size 0 all the way down, so a caller that checks nothing still reads an
// empty resource and never a wild pointer.
#pragma once

#include <cstdint>

namespace xmplayer {

// A program image whose resources are searched. Only the null module, this program's own image, is
// supported; any other module has no resources.
struct ResourceModule;

// One embedded resource: what findResource locates and loadResource loads.
struct EmbeddedResource;

// Registers `size` bytes at `data` under `name` and `type` (both compared without regard to ASCII case).
// The bytes and the two strings must stay valid for the life of the process. Meant for static
// initialisers in the program's own sources. False when the registry is full or an argument is null.
bool registerResource(const char* name, const char* type, const void* data, uint32_t size);

// The resource with this name and type in `module`, or null.
const EmbeddedResource* findResource(ResourceModule* module, const char* name, const char* type);
// The loaded resource (embedded data is always mapped, so this is the found entry itself), or null.
const EmbeddedResource* loadResource(ResourceModule* module, const EmbeddedResource* resource);
// First byte of a loaded resource, valid for the life of the process; null for null.
const void* lockResource(const EmbeddedResource* loaded);
// Size in bytes of a found resource; 0 for null.
uint32_t sizeofResource(ResourceModule* module, const EmbeddedResource* resource);

}  // namespace xmplayer
