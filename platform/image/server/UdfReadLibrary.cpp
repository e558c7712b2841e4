/*
 * Loads libudfread with dlopen on the first request and fills UdfReadLibrary with its functions
 * through dlsym; udfReadLibrary keeps the outcome in function statics, so loading is tried once
 * per process and a failure stays one.
 */
#include "platform/image/server/UdfReadLibrary.h"

#include <dlfcn.h>

#include "platform/image/MountLog.h"

namespace zel {
namespace {

template <typename Function>
bool resolve(void* handle, const char* name, Function& function) {
    // The dlsym result is cast to the member's own pointer type; null means the symbol is missing,
    // and dlerror says why.
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function != nullptr) return true;
    LOG_MOUNT("libudfread: %s\n", dlerror());
    return false;
}

bool load(UdfReadLibrary& library) {
    // The handle stays open for the rest of the process: the volume is closed at its end.
    void* handle = dlopen(ZEL_UDFREAD_SONAME, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        LOG_MOUNT("%s\n", dlerror());
        return false;
    }
    // The && chain stops at the first symbol not found, leaving later members null; the caller
    // then returns nullptr, so a partly filled struct is never handed out.
    return resolve(handle, "udfread_init", library.udfread_init) &&
           resolve(handle, "udfread_open", library.udfread_open) &&
           resolve(handle, "udfread_close", library.udfread_close) &&
           resolve(handle, "udfread_opendir", library.udfread_opendir) &&
           resolve(handle, "udfread_readdir", library.udfread_readdir) &&
           resolve(handle, "udfread_closedir", library.udfread_closedir) &&
           resolve(handle, "udfread_file_open", library.udfread_file_open) &&
           resolve(handle, "udfread_file_size", library.udfread_file_size) &&
           resolve(handle, "udfread_file_seek", library.udfread_file_seek) &&
           resolve(handle, "udfread_file_read", library.udfread_file_read) &&
           resolve(handle, "udfread_file_close", library.udfread_file_close);
}

}  // namespace

const UdfReadLibrary* udfReadLibrary() {
    static UdfReadLibrary library{};
    // Static initialization runs load once, even when several threads call first at the same time.
    static const bool loaded = load(library);
    return loaded ? &library : nullptr;
}

}  // namespace zel
