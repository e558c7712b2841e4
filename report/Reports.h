// The track report handlers, one per sub-command and output format.
#pragma once

struct CommandOptions;

int xmlTracks(const CommandOptions* options);
int xmlAudioTracks(const CommandOptions* options);
int xmlSubtitleTracks(const CommandOptions* options);

int jsonTracks(const CommandOptions* options);
int jsonAudioTracks(const CommandOptions* options);
int jsonSubtitleTracks(const CommandOptions* options);
