// libbluray: linked in from its archive where the build links libav* so (the tool), else
// loaded when a Blu-ray input first needs it, since its shared object brings libxml2, ICU,
// fontconfig and freetype along and mapping those costs more than the rest of a plain file's
// report.
#pragma once

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>
#include <libbluray/filesystem.h>
#include <libbluray/log_control.h>

namespace zel {

// The library's functions this layer calls, under their own names.
struct BluRayLibrary {
    decltype(&::bd_register_file) bd_register_file;
    decltype(&::bd_register_dir) bd_register_dir;
    decltype(&::bd_set_debug_handler) bd_set_debug_handler;
    decltype(&::bd_init) bd_init;
    decltype(&::bd_set_player_setting_str) bd_set_player_setting_str;
    decltype(&::bd_open_disc) bd_open_disc;
    decltype(&::bd_close) bd_close;
    decltype(&::bd_get_playlist_info) bd_get_playlist_info;
    decltype(&::bd_free_title_info) bd_free_title_info;
    decltype(&::bd_read_clpi) bd_read_clpi;
    decltype(&::bd_free_clpi) bd_free_clpi;
};

// The loaded library with its log routed into the diagnostic print, or nullptr (said in the
// diagnostic print) when it or one of its functions cannot be loaded. Loaded once per run.
const BluRayLibrary* blurayLibrary();

// Loads the library when `path` is a Blu-ray folder that will need it, so that a confined
// process does not have to load it later (platform/disc/bluray/BluRay.cpp).
void prepareBluRayLibraryFor(const char* path);

// Where the library's log goes once it is loaded (platform/Debug.cpp).
void routeBluRayLog(const char* message);

}  // namespace zel
