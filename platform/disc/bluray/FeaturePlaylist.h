// The playlist that plays a Blu-ray's feature, worked out from the disc's own navigation
// files with bounded readers of our own, before libbluray reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// What index.bdmv starts: the movie objects of first play and of title 1, each -1 when the
// entry is missing, names no object or is a BD-J object.
struct DiscStarts {
    int firstPlayObject = -1;
    int titleOneObject = -1;
};

// False when the file is no index the format allows (its head, its entries out of reach).
bool readDiscStarts(const uint8_t* bytes, size_t size, DiscStarts& starts);

// The playlists that movie object `object` of MovieObject.bdmv plays (PlayPL, PlayPLatPI,
// PlayPLatMK), in the order of its commands; a command whose playlist is held in a register
// names none. False when the file or the object cannot be read.
bool readPlayedPlaylists(const uint8_t* bytes, size_t size, int object,
                         std::vector<uint32_t>& playlists);

// The time a playlist plays (its play items' out minus in times, 45 kHz); false when the
// playlist is not one libbluray could play: its tables reach past the file, it has no play
// item, an item names no clip or plays backwards.
bool readPlaylistDuration(const uint8_t* bytes, size_t size, uint64_t* duration);

// How the feature was found, for the diagnostic print.
enum class FeatureSource { kTitleOne, kFirstPlay, kLongest };

struct FeatureChoice {
    int playlist = -1;  // -1: the disc has no playlist that can be played
    FeatureSource source = FeatureSource::kLongest;
};

// The feature of the disc at `root` (the folder holding BDMV): the first playlist that title
// 1's movie object plays, else first play's, when it plays at least kPlausibleShare of the
// longest playlist's time; otherwise the longest playlist, the lowest number of equals. Reads
// index.bdmv, MovieObject.bdmv and every playlist once each; directory order plays no part.
FeatureChoice featurePlaylist(const std::string& root);

// The share of the longest playlist's time that a playlist the navigation plays must reach to
// be taken as the feature, in percent.
constexpr int kPlausibleShare = 70;

}  // namespace zel
