#include "platform/disc/bluray/BluRayLibrary.h"

#ifndef ZEL_BLURAY_LINKED
#include <dlfcn.h>
#endif

#include "services/MediaServices.h"

namespace zel {
namespace {

#ifdef ZEL_BLURAY_LINKED

// Linked in from its archive: nothing to load, and the run maps no shared object for it.
bool load(BluRayLibrary& library) {
    library.bd_register_file = ::bd_register_file;
    library.bd_register_dir = ::bd_register_dir;
    library.bd_set_debug_handler = ::bd_set_debug_handler;
    library.bd_init = ::bd_init;
    library.bd_set_player_setting_str = ::bd_set_player_setting_str;
    library.bd_open_disc = ::bd_open_disc;
    library.bd_close = ::bd_close;
    library.bd_get_playlist_info = ::bd_get_playlist_info;
    library.bd_free_title_info = ::bd_free_title_info;
    library.bd_read_clpi = ::bd_read_clpi;
    library.bd_free_clpi = ::bd_free_clpi;
    // Before any other call: what the library prints on its own would reach stderr.
    library.bd_set_debug_handler(routeBluRayLog);
    return true;
}

#else

template <typename Function>
bool resolve(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function != nullptr) return true;
    zelDebugUtilWrapperPrint(5, 0, "BluRay", __LINE__, "blurayLibrary", "%s: %s\n", name,
                             dlerror());
    return false;
}

bool load(BluRayLibrary& library) {
    // Lazy binding: a run resolves only the few functions it calls. The handle stays open
    // for the rest of the run (a disc handle may be closed as late as the exit).
    void* handle = dlopen(ZEL_BLURAY_SONAME, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        zelDebugUtilWrapperPrint(5, 0, "BluRay", __LINE__, "blurayLibrary", "%s\n", dlerror());
        return false;
    }
    bool resolved =
        resolve(handle, "bd_register_file", library.bd_register_file) &&
        resolve(handle, "bd_register_dir", library.bd_register_dir) &&
        resolve(handle, "bd_set_debug_handler", library.bd_set_debug_handler) &&
        resolve(handle, "bd_init", library.bd_init) &&
        resolve(handle, "bd_set_player_setting_str", library.bd_set_player_setting_str) &&
        resolve(handle, "bd_open_disc", library.bd_open_disc) &&
        resolve(handle, "bd_close", library.bd_close) &&
        resolve(handle, "bd_get_playlist_info", library.bd_get_playlist_info) &&
        resolve(handle, "bd_free_title_info", library.bd_free_title_info) &&
        resolve(handle, "bd_read_clpi", library.bd_read_clpi) &&
        resolve(handle, "bd_free_clpi", library.bd_free_clpi);
    if (!resolved) return false;
    // Before any other call: what the library prints on its own would reach stderr.
    library.bd_set_debug_handler(routeBluRayLog);
    return true;
}

#endif

}  // namespace

const BluRayLibrary* blurayLibrary() {
    static BluRayLibrary library{};
    static const bool loaded = load(library);
    return loaded ? &library : nullptr;
}

}  // namespace zel
