// What the run learnt of an image it mounts (platform/image/run/ImageMount.cpp), for the other disc
// services.
#pragma once

namespace zel {

// Whether `path` is the mount point (as mountIso gave it) of an image mounted now; if so,
// `bluRay` says whether the image's root holds a BDMV folder, as its server told before the
// mount was served.
bool servedImageKind(const char* path, bool& bluRay);

}  // namespace zel
