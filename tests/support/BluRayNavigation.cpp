// What libbluray's own navigation says of a disc, for the tests to hold the tool's feature
// playlist against: the playlist its HDMV virtual machine plays when it starts first play, and
// when it starts title 1 (each "-" when it plays none, as for a BD-J object with no Java VM),
// and the playlist its longest-title guess names.
//
//   bluray_navigation DISC
//   first-play 00000
//   title-1 00023
//   main-title 00031
#include <libbluray/bluray.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The first playlist the machine selects once started: the machine runs as events are polled,
// until it waits for a playlist to play (or fails, or polls up to the bound give nothing more).
int playedPlaylist(BLURAY* bd) {
    BD_EVENT event;
    for (int polls = 0; polls < 1000; ++polls) {
        if (bd_read_ext(bd, nullptr, 0, &event) < 0 || event.event == BD_EVENT_NONE) break;
        if (event.event == BD_EVENT_PLAYLIST) return int(event.param);
    }
    return -1;
}

BLURAY* openDisc(const char* path) {
    BLURAY* bd = bd_init();
    if (bd == nullptr) return nullptr;
    // No path below a device node exists: no Java VM is found for a BD-J object.
    bd_set_player_setting_str(bd, BLURAY_PLAYER_JAVA_HOME, "/dev/null");
    if (bd_open_disc(bd, path, nullptr)) return bd;
    bd_close(bd);
    return nullptr;
}

void print(const char* what, int playlist) {
    if (playlist < 0)
        printf("%s -\n", what);
    else
        printf("%s %05d\n", what, playlist);
}

int run(const char* disc) {
    // The guess is made on a disc not started: the library makes none once menus run.
    BLURAY* bd = openDisc(disc);
    if (bd == nullptr) {
        fprintf(stderr, "%s: not a disc libbluray opens\n", disc);
        return 1;
    }
    int guess = -1;
    if (bd_get_titles(bd, TITLES_RELEVANT, 0) > 0) {
        int main = bd_get_main_title(bd);
        BLURAY_TITLE_INFO* info =
            main < 0 ? nullptr : bd_get_title_info(bd, static_cast<uint32_t>(main), 0);
        if (info != nullptr) guess = int(info->playlist);
        bd_free_title_info(info);
    }
    bd_close(bd);

    bd = openDisc(disc);
    if (bd == nullptr) return 1;
    bd_get_event(bd, nullptr);  // starts the event queue
    print("first-play", bd_play(bd) ? playedPlaylist(bd) : -1);
    print("title-1", bd_play_title(bd, 1) ? playedPlaylist(bd) : -1);
    print("main-title", guess);
    bd_close(bd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bluray_navigation DISC\n");
        return 2;
    }
    // The library keeps what it learns of a disc in its cache folder (by default in HOME): a
    // scratch folder of this run, removed at its end.
    const char* tmp = getenv("TMPDIR");
    std::string cache = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/bluray-nav-XXXXXX";
    if (mkdtemp(cache.data()) == nullptr) return 1;
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const int status = run(argv[1]);
    std::error_code ignored;
    std::filesystem::remove_all(cache, ignored);
    return status;
}
