// libudfread, loaded by the image server when it opens an image: only an image needs it, and
// a run that mounts none does not map it.
#pragma once

#include <udfread/udfread.h>

namespace zel {

// The library's functions the server calls, under their own names.
struct UdfReadLibrary {
    decltype(&::udfread_init) udfread_init;
    decltype(&::udfread_open) udfread_open;
    decltype(&::udfread_close) udfread_close;
    decltype(&::udfread_opendir) udfread_opendir;
    decltype(&::udfread_readdir) udfread_readdir;
    decltype(&::udfread_closedir) udfread_closedir;
    decltype(&::udfread_file_open) udfread_file_open;
    decltype(&::udfread_file_size) udfread_file_size;
    decltype(&::udfread_file_seek) udfread_file_seek;
    decltype(&::udfread_file_read) udfread_file_read;
    decltype(&::udfread_file_close) udfread_file_close;
};

// The loaded library, or nullptr (said in the mount log) when it or one of its functions
// cannot be loaded. Loaded once per process.
const UdfReadLibrary* udfReadLibrary();

}  // namespace zel
