// What libbluray's static archive names from the libraries its other uses need: libxml2 for a
// disc's metadata file (bd_get_meta), fontconfig and freetype for text subtitles and BD-J
// fonts (both drawn only while a title plays), libudfread for a disc image or device it opens
// itself. The tool lists titles and reads clip information of a folder, mounting images
// itself, so none of these is called; each stands in as the library would answer without a
// usable file or font, and libbluray goes on as it does then. Linked in only with libbluray's
// archive (cmake/StaticArchives.cmake), so that a run maps no shared object for them: with the
// shared libbluray they were 17, a quarter of a Blu-ray folder's run.
#include <cstddef>

extern "C" {

// libxml2: no document is ever parsed.
void* xmlReadMemory(const char*, int, const char*, const char*, int) {
    return nullptr;
}
void xmlFreeDoc(void*) {}
void* xmlDocGetRootElement(const void*) {
    return nullptr;
}
unsigned char* xmlGetProp(const void*, const unsigned char*) {
    return nullptr;
}
unsigned char* xmlNodeGetContent(const void*) {
    return nullptr;
}
int xmlStrEqual(const unsigned char* a, const unsigned char* b) {
    return a == b;
}
void xmlCleanupParser() {}
// A pointer in libxml2; it frees what the functions above return, which is nothing.
static void freeNothing(void*) {}
void (*xmlFree)(void*) = freeNothing;

// fontconfig: no configuration, no pattern, no match.
void* FcInitLoadConfigAndFonts() {
    return nullptr;
}
void FcConfigDestroy(void*) {}
void* FcPatternCreate() {
    return nullptr;
}
void FcPatternDestroy(void*) {}
int FcPatternAddString(void*, const char*, const unsigned char*) {
    return 0;
}
int FcPatternAddInteger(void*, const char*, int) {
    return 0;
}
int FcPatternAddBool(void*, const char*, int) {
    return 0;
}
int FcConfigSubstitute(void*, void*, int) {
    return 0;
}
void FcDefaultSubstitute(void*) {}
void* FcFontMatch(void*, void*, int* result) {
    if (result != nullptr) *result = 1;  // FcResultNoMatch
    return nullptr;
}
int FcPatternGetString(const void*, const char*, int, unsigned char** value) {
    if (value != nullptr) *value = nullptr;
    return 1;  // FcResultNoMatch
}

// freetype: the library does not start, so no face is opened.
constexpr int kFreeTypeCannotOpen = 1;  // FT_Err_Cannot_Open_Resource
int FT_Init_FreeType(void** library) {
    if (library != nullptr) *library = nullptr;
    return kFreeTypeCannotOpen;
}
int FT_Done_FreeType(void*) {
    return 0;
}
int FT_New_Face(void*, const char*, long, void** face) {
    if (face != nullptr) *face = nullptr;
    return kFreeTypeCannotOpen;
}
int FT_New_Memory_Face(void*, const unsigned char*, long, long, void** face) {
    if (face != nullptr) *face = nullptr;
    return kFreeTypeCannotOpen;
}
int FT_Done_Face(void*) {
    return 0;
}
int FT_Set_Char_Size(void*, long, long, unsigned, unsigned) {
    return kFreeTypeCannotOpen;
}
int FT_Load_Char(void*, unsigned long, int) {
    return kFreeTypeCannotOpen;
}
void FT_GlyphSlot_Embolden(void*) {}
void FT_GlyphSlot_Oblique(void*) {}

// libudfread: no image opens.
void* udfread_init() {
    return nullptr;
}
int udfread_open(void*, const char*) {
    return -1;
}
int udfread_open_input(void*, void*) {
    return -1;
}
void udfread_close(void*) {}
const char* udfread_get_volume_id(void*) {
    return nullptr;
}
void* udfread_opendir(void*, const char*) {
    return nullptr;
}
void* udfread_readdir(void*, void*) {
    return nullptr;
}
void udfread_closedir(void*) {}
void* udfread_file_open(void*, const char*) {
    return nullptr;
}
void udfread_file_close(void*) {}
long long udfread_file_read(void*, void*, size_t) {
    return -1;
}
long long udfread_file_seek(void*, long long, int) {
    return -1;
}
long long udfread_file_tell(void*) {
    return -1;
}

}  // extern "C"
