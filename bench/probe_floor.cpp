// The floor a track report cannot go under: open and probe the input twice with
// libavformat, as -tracks does, and nothing else.
extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: probe_floor FILE\n");
        return 2;
    }
    av_log_set_level(AV_LOG_QUIET);
    for (int pass = 0; pass < 2; ++pass) {
        AVFormatContext* context = nullptr;
        if (avformat_open_input(&context, argv[1], nullptr, nullptr) != 0) return 1;
        avformat_find_stream_info(context, nullptr);
        avformat_close_input(&context);
    }
    return 0;
}
