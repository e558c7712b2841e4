// What libdvdnav's own navigation says of a DVD-Video folder, for the tests to hold the tool's
// title model against:
//
//   first-play TITLE            the title the disc's first-play navigation reaches (0: none)
//   title N ticks T parts P     libdvdnav's length of each title (90 kHz) and its parts
//   vobu N SECONDS              with a title number as second argument: the title time of each
//                               navigation pack that title plays, and the titles its navigation
//                               goes on into when it ends, as libdvdnav's virtual machine counts
//                               it (earlier chains' lengths, plus the chain's time of the cell,
//                               plus the pack's cell-elapsed time)
//
// dvdnav_titles FOLDER [TITLE]
#include <dvdnav/dvdnav.h>

#include <cstdio>
#include <cstdlib>

static void quiet(void* priv, dvdnav_logger_level_t level, const char* format, va_list args) {
    (void)priv;
    (void)level;
    (void)format;
    (void)args;
}

// Plays from first play until a title's domain is entered, skipping stills and waits; 0 when
// no title is reached within the budget.
static int firstPlayTitle(dvdnav_t* nav) {
    static uint8_t block[DVD_VIDEO_LB_LEN];
    for (int budget = 20000; budget > 0; --budget) {
        int event = 0, length = 0;
        if (dvdnav_get_next_block(nav, block, &event, &length) != DVDNAV_STATUS_OK) return 0;
        int32_t title = 0, part = 0;
        if (dvdnav_current_title_info(nav, &title, &part) == DVDNAV_STATUS_OK && title > 0)
            return title;
        if (event == DVDNAV_STILL_FRAME) dvdnav_still_skip(nav);
        if (event == DVDNAV_WAIT) dvdnav_wait_skip(nav);
        if (event == DVDNAV_STOP) return 0;
    }
    return 0;
}

// Plays title `title`, and on into every title the navigation goes to when one ends (each once;
// a menu or a title played already ends the play).
static int playTitle(dvdnav_t* nav, int title) {
    static uint8_t block[DVD_VIDEO_LB_LEN];
    if (dvdnav_title_play(nav, title) != DVDNAV_STATUS_OK) return 1;
    bool played[100] = {false};
    played[title] = true;
    int64_t earlierChains = 0, chainLength = 0;
    int32_t playing = title, lastTitle = -1, lastChain = -1;
    for (int budget = 200000; budget > 0; --budget) {
        int event = 0, length = 0;
        if (dvdnav_get_next_block(nav, block, &event, &length) != DVDNAV_STATUS_OK) return 1;
        int32_t now = 0, part = 0;
        if (dvdnav_current_title_info(nav, &now, &part) == DVDNAV_STATUS_OK && now != playing) {
            if (now < 1 || now >= 100 || played[now]) return 0;
            played[now] = true;
            playing = now;
        }
        if (event == DVDNAV_STOP) return 0;
        if (event == DVDNAV_STILL_FRAME) dvdnav_still_skip(nav);
        if (event == DVDNAV_WAIT) dvdnav_wait_skip(nav);
        if (event == DVDNAV_CELL_CHANGE) {
            const auto* cell = reinterpret_cast<const dvdnav_cell_change_event_t*>(block);
            int32_t t = 0, chain = 0, program = 0;
            dvdnav_current_title_program(nav, &t, &chain, &program);
            if (t != lastTitle || chain != lastChain) {
                if (lastChain >= 0) earlierChains += chainLength;
                lastTitle = t;
                lastChain = chain;
            }
            chainLength = cell->pgc_length;
        }
        if (event == DVDNAV_NAV_PACKET)
            printf("vobu %d %.3f\n", title,
                   (earlierChains + dvdnav_get_current_time(nav)) / 90000.0);
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    dvdnav_logger_cb logger = {quiet};
    dvdnav_t* nav = nullptr;
    if (dvdnav_open2(&nav, nullptr, &logger, argv[1]) != DVDNAV_STATUS_OK) return 1;
    int status = 0;
    if (argc > 2) {
        status = playTitle(nav, atoi(argv[2]));
    } else {
        int32_t titles = 0;
        dvdnav_get_number_of_titles(nav, &titles);
        for (int32_t title = 1; title <= titles; ++title) {
            uint64_t *times = nullptr, duration = 0;
            uint32_t parts = dvdnav_describe_title_chapters(nav, title, &times, &duration);
            printf("title %d ticks %llu parts %u\n", title, (unsigned long long)duration, parts);
            free(times);
        }
        printf("first-play %d\n", firstPlayTitle(nav));
    }
    dvdnav_close(nav);
    return status;
}
